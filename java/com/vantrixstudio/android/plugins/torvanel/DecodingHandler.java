package com.vantrixstudio.android.plugins.torvanel;

/**
 * Adapts a {@link Torvanel.Handler} to the raw form: decode, call, encode. Its raw call is the one
 * of {@code callJava}, whose results hold plain values only.
 */
final class DecodingHandler implements Torvanel.RawHandler {
    private final Torvanel.Handler handler;

    DecodingHandler(Torvanel.Handler handler) {
        this.handler = handler;
    }

    @Override
    public byte[] call(byte[] params) throws Exception {
        Object[] results = handler.call(ParameterBlock.decode(params));
        try {
            return BlockWriter.writePlain(results);
        } catch (IllegalArgumentException e) {
            throw cannotSend(e);
        }
    }

    /** The call of {@code call} and {@code request}: results with tables. */
    byte[] callWithTables(byte[] params) throws Exception {
        return encodeResults(handler.call(ParameterBlock.decode(params)), true);
    }

    private static byte[] encodeResults(Object[] results, boolean tables) {
        try {
            return BlockWriter.write(results, tables);
        } catch (IllegalArgumentException e) {
            throw cannotSend(e);
        }
    }

    private static IllegalArgumentException cannotSend(IllegalArgumentException e) {
        return new IllegalArgumentException(
                "the handler's results cannot be sent to Lua: " + e.getMessage(), e);
    }
}
