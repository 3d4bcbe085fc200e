package torvanel.bench;

import com.vantrixstudio.android.plugins.torvanel.Torvanel;

/**
 * The Java half of the benchmarks of how a call's cost grows with its work:
 *
 * <ul>
 *   <li>the raw handler "bytes", which answers every call with its own parameter block, so
 *       that the result block is the very array Lua sent;
 *   <li>the Handler "values", which answers with the values it was given, decoded and encoded
 *       again;
 *   <li>a loop that queues calls of a Lua callback through nativeCallLua with a prepared block,
 *       so that no encoding is part of the queuing.
 * </ul>
 */
public final class GrowthBench {
    private GrowthBench() {
    }

    public static void install() {
        Torvanel.setRawHandler("bytes", params -> params);
        Torvanel.setHandler("values", params -> params);
    }

    /** Queues {@code calls} calls of the callback {@code id} with {@code params}. */
    public static void queue(String id, byte[] params, int calls) {
        for (int i = 0; i < calls; ++i) {
            Torvanel.nativeCallLua(id, params);
        }
    }
}
