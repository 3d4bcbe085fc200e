package com.vantrixstudio.android.plugins.torvanel;

/**
 * A {@link Torvanel.RequestHandler} in the registry. As a RawHandler, the one that
 * {@link Torvanel#luaCalling} finds, it fails as no handler under the id does.
 */
final class RequestEntry implements Torvanel.RawHandler {
    private final String id;
    final Torvanel.RequestHandler handler;

    RequestEntry(String id, Torvanel.RequestHandler handler) {
        this.id = id;
        this.handler = handler;
    }

    @Override
    public byte[] call(byte[] params) {
        throw Torvanel.noCallJavaHandler(id);
    }
}
