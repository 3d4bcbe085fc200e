package com.vantrixstudio.android.plugins.torvanel;

/**
 * A {@link Torvanel.TypedHandler} in the registry: its raw call is the one of {@code callJava}
 * (results without tables), {@link #callWithTables} the one of {@code call} and
 * {@code request}.
 *
 * <p>The calls share one pair of {@link BlockArgs} and {@link BlockResults}, so that a call
 * allocates only its result block. The pair is guarded by the monitor of the Torvanel class,
 * which every call from Lua holds: a call takes the pair when it holds the monitor and the pair
 * is free, and otherwise (a typed handler's call made inside another's, or a caller without the
 * monitor) makes a pair of its own.
 */
final class TypedEntry implements Torvanel.RawHandler {
    private static final BlockArgs SHARED_ARGS = new BlockArgs();
    private static final BlockResults SHARED_RESULTS = new BlockResults();

    /** Whether a call has the shared pair; read and written holding the monitor. */
    private static boolean sharedBusy;

    private final Torvanel.TypedHandler handler;

    TypedEntry(Torvanel.TypedHandler handler) {
        this.handler = handler;
    }

    @Override
    public byte[] call(byte[] params) throws Exception {
        return run(params, false);
    }

    /** The call of {@code call} and {@code request}: results with tables. */
    byte[] callWithTables(byte[] params) throws Exception {
        return run(params, true);
    }

    private byte[] run(byte[] params, boolean tables) throws Exception {
        // sharedBusy is written only holding the monitor, so a caller that holds it reads it
        // right; one that does not makes its own pair whatever it read.
        boolean shared = !sharedBusy && Thread.holdsLock(Torvanel.class);
        BlockArgs args;
        BlockResults results;
        if (shared) {
            sharedBusy = true;
            args = SHARED_ARGS;
            results = SHARED_RESULTS;
        } else {
            args = new BlockArgs();
            results = new BlockResults();
        }
        try {
            args.open(params);
            results.open(tables);
            handler.call(args, results);
            return results.finish();
        } finally {
            args.close();
            results.close();
            if (shared) {
                sharedBusy = false;
            }
        }
    }
}
