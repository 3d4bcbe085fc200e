package com.example.game;

import android.app.Application;
import android.os.Build;
import android.os.Handler;
import android.os.Looper;
import android.util.Log;
import com.vantrixstudio.android.plugins.torvanel.Torvanel;

/**
 * The game's Application: loads the plug-in before the engine starts its plug-ins, and
 * installs what the game's Lua scripts call in Java, where torvanel.print goes, and who hears
 * of a failed call.
 */
public final class GameApplication extends Application {
    private static final String TAG = "Game";

    /** The main thread's handler: the store answers from there, a while later. */
    private final Handler mainThread = new Handler(Looper.getMainLooper());

    @Override
    public void onCreate() {
        super.onCreate();
        // The engine's libraries first, then the plug-in, which needs them: older Android
        // versions do not look for a library's dependencies in the app by themselves.
        System.loadLibrary("lua");
        System.loadLibrary("vantrix");
        System.loadLibrary("torvanel");

        // Lua: local model, sdk = torvanel.callJava("device.info")
        Torvanel.setHandler("device.info", new Torvanel.Handler() {
            @Override
            public Object[] call(Object[] params) {
                return new Object[] {Build.MODEL, Build.VERSION.SDK_INT};
            }
        });

        // Lua: local total, count = torvanel.call("score.total", {120, 45, 300})
        // Reads the table where it lies and writes the results straight into the answer.
        Torvanel.setTypedHandler("score.total", new Torvanel.TypedHandler() {
            @Override
            public void call(Torvanel.Args in, Torvanel.Results out) {
                Torvanel.Args scores = in.table(0);
                double total = 0;
                for (int i = 0; i < scores.count(); i++) {
                    total += scores.number(i);
                }
                out.add(total).add(scores.count());
            }
        });

        // Lua: torvanel.request("store.purchase", "gem_pack", function(ok, item, order) ... end)
        // Runs on the Lua thread; the answer comes from the main thread a second later, as a
        // store's callback would. Never wait here for the main thread: it may be waiting to
        // send an answer, which needs the lock this thread holds.
        Torvanel.setRequestHandler("store.purchase", new Torvanel.RequestHandler() {
            @Override
            public void call(Object[] params, final Torvanel.Reply reply) {
                if (params.length != 1 || !(params[0] instanceof String)) {
                    reply.fail("store.purchase takes the name of one item");
                    return;
                }
                final String item = (String) params[0];
                mainThread.postDelayed(new Runnable() {
                    @Override
                    public void run() {
                        // false when the script cancelled the request meanwhile
                        if (!reply.send(item, "order-" + System.currentTimeMillis())) {
                            Log.i(TAG, "purchase of " + item + " no longer awaited");
                        }
                    }
                }, 1000);
            }
        });

        // torvanel.print("...") lands in logcat under the game's own tag.
        Torvanel.setPrintSink(new Torvanel.PrintSink() {
            @Override
            public void print(String text) {
                Log.i(TAG, text);
            }
        });

        // Failed callJava, call and request calls, and what a shutdown dropped (id null).
        Torvanel.setErrorListener(new Torvanel.ErrorListener() {
            @Override
            public void onError(String id, Throwable error) {
                if (id == null) {
                    Log.w(TAG, error.getMessage());
                } else {
                    Log.w(TAG, "Lua's call of \"" + id + "\" failed", error);
                }
            }
        });
    }
}
