package com.vantrixstudio.android.plugins.torvanel;

/**
 * An entry of the handler registry: what the handler registered under an id does for each kind
 * of call from Lua, one method a kind, so that the entry points call what they find without a
 * test of its kind ({@link Dispatch} turns what the methods return or throw into what the
 * script and the error listener get). This class itself is the entry of an id with no handler,
 * {@link #NONE}: it fails callJava and call as no handler, and a request with call's failure.
 * A {@link DecodingHandler}, {@link RawEntry} or {@link TypedEntry} answers callJava and call
 * with its handler's results, and a request with call's; a {@link RequestEntry} hands a request
 * to its RequestHandler, and fails callJava and call as this class does.
 *
 * <p>Each method runs on the Lua thread, holding Torvanel's monitor.
 */
class HandlerEntry {
    /** The entry of an id under which no handler is registered. */
    static final HandlerEntry NONE = new HandlerEntry();

    HandlerEntry() {
    }

    /**
     * Lua's {@code callJava}: the result block, whose results hold plain values only; null
     * only from a raw handler.
     *
     * @throws Exception what the handler threw, or why its parameters or results cannot be
     *                   read or written; here, that no handler is registered under the id
     */
    byte[] callJava(String id, byte[] params) throws Exception {
        throw Dispatch.noCallJavaHandler(id);
    }

    /**
     * Lua's {@code call}, and a request answered with the results: the result block, with
     * tables; null or an empty one only from a raw handler.
     *
     * @throws Exception as {@link #callJava}; here {@link Dispatch#NO_HANDLER}
     */
    byte[] call(byte[] params) throws Exception {
        throw Dispatch.NO_HANDLER;
    }

    /**
     * Lua's {@code request}: answers the request under the handle, at once or later, or fails
     * it; here with call's results or failure. Throws nothing but a VirtualMachineError, after
     * the request has been failed.
     */
    void request(String id, byte[] params, long handle) {
        Dispatch.answerWithCall(this, id, params, handle);
    }
}
