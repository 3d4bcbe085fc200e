package torvanel.bench;

import com.vantrixstudio.android.plugins.torvanel.Torvanel;
import java.util.concurrent.Semaphore;

/**
 * The handlers of the ask benchmarks (Torvanel.requestLua and callLuaAndWait):
 *
 * <ul>
 *   <li>the Handler "askMany" (n): n requestLua("echo", answer, true, 1.5, "abc"), whose answer
 *       counts the results it gets;
 *   <li>the Handler "callLuaMany" (n): the same answer made by hand: n callLua("handEcho",
 *       true, 1.5, "abc"), whose Lua callback sends its values back with callJava to the raw
 *       handler "rawAnswer", which counts them;
 *   <li>the Handlers "startWaits" (n) and "waitsLeft": a thread of its own makes n
 *       callLuaAndWait("echo", true, 1.5, "abc") one after the other while the Lua thread runs
 *       frames.
 * </ul>
 */
public final class AskBench {
    private AskBench() {
    }

    private static final byte[] NO_VALUES = {'0', '#'};

    /** Answers counted, by the Lua thread (the answers run there). */
    private static long answers;

    private static final Torvanel.LuaAnswer COUNTING = new Torvanel.LuaAnswer() {
        @Override
        public void onAnswer(Object[] results) {
            if (results.length == 3) {
                answers++;
            }
        }

        @Override
        public void onFailure(String message) {
            throw new IllegalStateException(message);
        }
    };

    private static final Semaphore WAITS = new Semaphore(0);
    private static volatile int waitsLeft;
    private static volatile String waitFailure = "";

    public static void install() {
        Torvanel.setHandler("askMany", params -> {
            int n = ((Double) params[0]).intValue();
            for (int i = 0; i < n; i++) {
                Torvanel.requestLua("echo", COUNTING, Boolean.TRUE, 1.5, "abc");
            }
            return null;
        });
        Torvanel.setHandler("callLuaMany", params -> {
            int n = ((Double) params[0]).intValue();
            for (int i = 0; i < n; i++) {
                Torvanel.callLua("handEcho", Boolean.TRUE, 1.5, "abc");
            }
            return null;
        });
        Torvanel.setRawHandler("rawAnswer", block -> {
            answers++;
            return NO_VALUES;
        });
        Torvanel.setHandler("answers", params -> new Object[] {(double) answers});
        Torvanel.setHandler("startWaits", params -> {
            waitsLeft = ((Double) params[0]).intValue();
            WAITS.release();
            return null;
        });
        Torvanel.setHandler("waitsLeft", params -> {
            if (!waitFailure.isEmpty()) {
                throw new IllegalStateException(waitFailure);
            }
            return new Object[] {(double) waitsLeft};
        });
        Thread waiter = new Thread(AskBench::waitLoop, "callLuaAndWait");
        waiter.setDaemon(true);
        waiter.start();
    }

    private static void waitLoop() {
        try {
            while (true) {
                WAITS.acquire();
                while (waitsLeft > 0) {
                    Object[] results = Torvanel.callLuaAndWait(60000, "echo", Boolean.TRUE, 1.5,
                            "abc");
                    if (results.length != 3) {
                        waitFailure = "callLuaAndWait lost its results";
                    }
                    waitsLeft--;
                }
            }
        } catch (Exception e) {
            waitFailure = e.toString();
            waitsLeft = 0;
        }
    }
}
