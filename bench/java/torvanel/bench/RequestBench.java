package torvanel.bench;

import com.vantrixstudio.android.plugins.torvanel.ParameterBlock;
import com.vantrixstudio.android.plugins.torvanel.Torvanel;
import java.util.ArrayList;
import java.util.List;

/**
 * The handlers of the request benchmarks:
 *
 * <ul>
 *   <li>the request handler "ask", which answers every request at once with the values it was
 *       given;
 *   <li>the Handler "ask2", the same answer made by hand: it queues a call of the Lua callback
 *       "answer" with the values it was given and returns nothing;
 *   <li>the request handlers "hold" and "keep", which never answer and keep their replies
 *       until the Handler "release" lets them go, so that their requests stay open until the
 *       script cancels them (a reply dropped unanswered would fail its request).
 * </ul>
 *
 * The Handler "pass" of {@link EchoHandler} echoes the tables of {@code call}; {@link #codec}
 * times its decoding and encoding alone.
 */
public final class RequestBench {
    private RequestBench() {
    }

    public static void install() {
        // A lone Object[] is spread by the varargs of send and callLua: each value is one
        // result or one parameter, as the script sent it.
        Torvanel.setRequestHandler("ask", (params, reply) -> reply.send(params));
        Torvanel.setHandler("ask2", params -> {
            Torvanel.callLua("answer", params);
            return null;
        });
        Torvanel.RequestHandler keep = (params, reply) -> {
            synchronized (KEPT) {
                KEPT.add(reply);
            }
        };
        Torvanel.setRequestHandler("hold", keep);
        Torvanel.setRequestHandler("keep", keep);
        Torvanel.setHandler("release", params -> {
            synchronized (KEPT) {
                KEPT.clear();
            }
            return null;
        });
    }

    private static final List<Torvanel.Reply> KEPT = new ArrayList<>();

    /** Keeps the results alive so that the work is not optimised away. */
    private static long sink;

    /**
     * Decodes the block and encodes the values again, {@code times} times: what a decoding
     * Handler that echoes its parameters costs in Java, without the call around it.
     */
    public static long codec(byte[] block, int times) {
        for (int i = 0; i < times; i++) {
            sink += ParameterBlock.encode(ParameterBlock.decode(block)).length;
        }
        return sink;
    }
}
