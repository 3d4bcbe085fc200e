package com.example.game;

import android.app.Activity;
import android.os.Bundle;
import android.widget.TextView;
import com.vantrixstudio.android.plugins.torvanel.Torvanel;

/**
 * The launcher activity. In a game it hosts the engine's view; here a text stands in for it.
 * Each time it comes to the screen it tells the game, through the Lua callback "app.resumed"
 * that the script registers (a frame after the engine runs again, the script may refresh what
 * changed meanwhile, a purchase made elsewhere, say).
 */
public final class GameActivity extends Activity {
    @Override
    protected void onCreate(Bundle savedInstanceState) {
        super.onCreate(savedInstanceState);
        TextView view = new TextView(this);
        view.setText("Torvanel example");
        setContentView(view);
    }

    @Override
    protected void onResume() {
        super.onResume();
        // Queued from the main thread, delivered on the engine's next frame.
        Torvanel.callLua("app.resumed");
    }
}
