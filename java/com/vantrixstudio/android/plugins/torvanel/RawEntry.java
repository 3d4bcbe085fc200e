package com.vantrixstudio.android.plugins.torvanel;

/** A {@link Torvanel.RawHandler} in the registry: its blocks are the results, as they are. */
final class RawEntry extends HandlerEntry {
    private final Torvanel.RawHandler handler;

    RawEntry(Torvanel.RawHandler handler) {
        this.handler = handler;
    }

    @Override
    byte[] callJava(String id, byte[] params) throws Exception {
        return handler.call(params);
    }

    @Override
    byte[] call(byte[] params) throws Exception {
        return handler.call(params);
    }
}
