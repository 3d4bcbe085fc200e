package torvanel.shrunkapp;

import com.vantrixstudio.android.plugins.torvanel.ParameterBlock;
import com.vantrixstudio.android.plugins.torvanel.Torvanel;
import java.io.PrintStream;

/**
 * An app's setup as a game would write it, using only the plug-in's public API, to be shrunk
 * and obfuscated together with torvanel.jar. Its lines on standard output show that each path
 * through the shrunk code was taken:
 *
 * <pre>
 * game.add    (a, b)  the sum and the string "sum"
 * game.echo           raw: sends the parameter block back
 * game.score  (name)  queues a call of Lua's "game.scored" (name, 1735000000123, true)
 * game.fail           throws; the error listener prints "[listener] ID: MESSAGE"
 * </pre>
 */
public final class ShrunkGame {
    private ShrunkGame() {
    }

    private static final PrintStream OUT = System.out;

    private static void say(String line) {
        synchronized (OUT) {
            OUT.println(line);
            OUT.flush();
        }
    }

    public static void setup() {
        Torvanel.setPrintSink(text -> say("[shrunk] " + text));
        Torvanel.setErrorListener((id, error) -> say("[listener] " + id + ": " + error));
        Torvanel.setHandler("game.add", params -> new Object[] {
            (Double) params[0] + (Double) params[1], "sum"});
        Torvanel.setRawHandler("game.echo", params -> {
            ParameterBlock.decodeRaw(params);
            return params;
        });
        Torvanel.setHandler("game.score", params -> {
            Torvanel.callLua("game.scored", params[0], 1735000000123L, true);
            return null;
        });
        Torvanel.setHandler("game.fail", params -> {
            throw new IllegalStateException("no such level");
        });
    }
}
