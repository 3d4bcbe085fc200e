package com.vantrixstudio.android.plugins.torvanel;

/**
 * A {@link Torvanel.TypedHandler} in the registry: under {@code callJava} its results take no
 * tables, under {@code call} and {@code request} they do.
 *
 * <p>The calls of a thread share one pair of {@link BlockArgs} and {@link BlockResults}, so
 * that a call allocates only its result block: the pair of the thread that made the last
 * pair, which is the Lua thread, as every call from Lua runs there. A call on another thread,
 * or inside another typed call on the same thread, makes a pair of its own (and a pair made on
 * another thread becomes the kept one). A pair is only ever used by the thread that made it.
 */
final class TypedEntry extends HandlerEntry {
    /** The arguments and results of one thread's calls, and whether a call is using them. */
    private static final class Pair {
        final Thread owner = Thread.currentThread();
        final BlockArgs args = new BlockArgs();
        final BlockResults results = new BlockResults();
        boolean busy;
    }

    /** The pair kept for the next call; replaced by a call on another thread. */
    private static volatile Pair kept = new Pair();

    private final Torvanel.TypedHandler handler;

    TypedEntry(Torvanel.TypedHandler handler) {
        this.handler = handler;
    }

    @Override
    byte[] callJava(String id, byte[] params) throws Exception {
        return run(params, false);
    }

    @Override
    byte[] call(byte[] params) throws Exception {
        return run(params, true);
    }

    private byte[] run(byte[] params, boolean tables) throws Exception {
        Pair pair = kept;
        if (pair.owner != Thread.currentThread()) {
            pair = new Pair();
            kept = pair;
        } else if (pair.busy) {
            pair = new Pair();
        }
        pair.busy = true;
        BlockArgs args = pair.args;
        BlockResults results = pair.results;
        try {
            args.open(params);
            results.open(tables);
            handler.call(args, results);
            return results.finish();
        } finally {
            args.close();
            results.close();
            pair.busy = false;
        }
    }
}
