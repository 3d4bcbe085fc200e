package com.vantrixstudio.android.plugins.torvanel;

/**
 * A {@link Torvanel.Handler} in the registry: decode, call, encode. Under {@code callJava} its
 * results hold plain values only, written in one pass; under {@code call} and {@code request}
 * they take tables.
 */
final class DecodingHandler extends HandlerEntry {
    private final Torvanel.Handler handler;

    DecodingHandler(Torvanel.Handler handler) {
        this.handler = handler;
    }

    @Override
    byte[] callJava(String id, byte[] params) throws Exception {
        Object[] results = handler.call(ParameterBlock.decode(params));
        try {
            return BlockWriter.writePlain(results);
        } catch (IllegalArgumentException e) {
            throw cannotSend(e);
        }
    }

    @Override
    byte[] call(byte[] params) throws Exception {
        Object[] results = handler.call(ParameterBlock.decode(params));
        try {
            return BlockWriter.write(results, true);
        } catch (IllegalArgumentException e) {
            throw cannotSend(e);
        }
    }

    private static IllegalArgumentException cannotSend(IllegalArgumentException e) {
        return new IllegalArgumentException(
                "the handler's results cannot be sent to Lua: " + e.getMessage(), e);
    }
}
