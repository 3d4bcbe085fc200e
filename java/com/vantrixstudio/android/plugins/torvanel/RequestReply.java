package com.vantrixstudio.android.plugins.torvanel;

/**
 * The {@link Torvanel.Reply} of one request: its handle and id, and, once its handler returned
 * without an answer, the watch that fails the request should the reply become garbage
 * unanswered ({@link DroppedReplies}). A handler that answers at once costs no watch.
 */
final class RequestReply implements Torvanel.Reply {
    private final long handle;
    private final String id;
    /**
     * Whether the reply answered or found its request closed. Written after each answer, so
     * that the reply stays reachable until its answer is queued: a reply whose method still
     * runs is never taken for dropped.
     */
    private volatile boolean settled;
    /** The watch, from {@link #watchIfOpen} until the reply settles. */
    private volatile DroppedReplies.Watch watch;

    RequestReply(long handle, String id) {
        this.handle = handle;
        this.id = id;
    }

    /**
     * Watches the reply if it is still open: called on the Lua thread once the request handler
     * returned. A reply that another thread answers meanwhile forgets the watch again.
     */
    void watchIfOpen() {
        if (!settled) {
            watch = DroppedReplies.watch(this, handle, id);
            if (settled) {
                forgetWatch();
            }
        }
    }

    @Override
    public boolean send(Object... results) {
        byte[] block;
        try {
            block = BlockWriter.write(results, true);
        } catch (IllegalArgumentException e) {
            throw new IllegalArgumentException("Torvanel -> Reply.send(...) of request("
                    + Torvanel.quoted(id) + "): " + e.getMessage(), e);
        }
        Torvanel.Tracer traced = Tracing.begin("reply", id);
        try {
            return settle(Torvanel.answer(handle, false, block));
        } finally {
            Tracing.end(traced);
        }
    }

    @Override
    public boolean fail(String message) {
        byte[] block = Torvanel.failureBlock(message);
        Torvanel.Tracer traced = Tracing.begin("reply", id);
        try {
            return settle(Torvanel.answer(handle, true, block));
        } finally {
            Tracing.end(traced);
        }
    }

    @Override
    public boolean isOpen() {
        boolean open = Torvanel.isOpen(handle);
        if (!open) {
            settle(false);
        }
        return open;
    }

    /**
     * After an answer that returned {@code answered}: the reply answers nothing any more
     * either way (it answered, or its request is closed), so it needs no watch.
     */
    private boolean settle(boolean answered) {
        settled = true;
        forgetWatch();
        return answered;
    }

    private void forgetWatch() {
        DroppedReplies.Watch own = watch;
        if (own != null) {
            watch = null;
            DroppedReplies.forget(own);
        }
    }

    @Override
    public String toString() {
        return "Torvanel.Reply(" + Torvanel.quoted(id) + ", " + handle + ")";
    }
}
