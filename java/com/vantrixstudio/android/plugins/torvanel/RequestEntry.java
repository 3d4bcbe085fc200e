package com.vantrixstudio.android.plugins.torvanel;

/**
 * A {@link Torvanel.RequestHandler} in the registry: a request gets the parameters decoded with
 * tables and its {@link Torvanel.Reply}; callJava and call fail as for an id with no handler.
 */
final class RequestEntry extends HandlerEntry {
    private final Torvanel.RequestHandler handler;

    RequestEntry(Torvanel.RequestHandler handler) {
        this.handler = handler;
    }

    /**
     * Runs the handler; what it throws before the request is answered fails the request with
     * its {@code toString()}, and is handed to the error listener; a throw after an answer
     * changes nothing. A reply the handler returned without answering is watched, so that
     * dropping it fails the request.
     */
    @Override
    void request(String id, byte[] params, long handle) {
        try {
            RequestReply reply = new RequestReply(handle, id);
            handler.call(ParameterBlock.decode(params), reply);
            reply.watchIfOpen();
        } catch (VirtualMachineError fatal) {
            Dispatch.failRequest(id, handle, fatal);
            throw fatal;
        } catch (Throwable failure) {
            Dispatch.failRequest(id, handle, failure);
        }
    }
}
