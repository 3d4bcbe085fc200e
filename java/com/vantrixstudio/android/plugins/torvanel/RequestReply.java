package com.vantrixstudio.android.plugins.torvanel;

/**
 * The {@link Torvanel.Reply} of one request: its handle and id, and the watch that fails the
 * request should the reply become garbage unanswered ({@link DroppedReplies}).
 */
final class RequestReply implements Torvanel.Reply {
    private final long handle;
    private final String id;
    /**
     * Null once the reply answered or found its request closed. Written after each answer, so
     * that the reply stays reachable until its answer is queued: a reply whose method still
     * runs is never taken for dropped.
     */
    private volatile DroppedReplies.Watch watch;

    RequestReply(long handle, String id) {
        this.handle = handle;
        this.id = id;
        this.watch = DroppedReplies.watch(this, handle, id);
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
        return settled(Torvanel.answer(handle, false, block));
    }

    @Override
    public boolean fail(String message) {
        return settled(Torvanel.answer(handle, true, Torvanel.failureBlock(message)));
    }

    @Override
    public boolean isOpen() {
        boolean open = Torvanel.isOpen(handle);
        if (!open) {
            settled(false);
        }
        return open;
    }

    /**
     * After an answer that returned {@code answered}: the reply answers nothing any more
     * either way (it answered, or its request is closed), so its watch goes.
     */
    private boolean settled(boolean answered) {
        DroppedReplies.Watch own = watch;
        if (own != null) {
            watch = null;
            DroppedReplies.forget(own);
        }
        return answered;
    }

    @Override
    public String toString() {
        return "Torvanel.Reply(" + Torvanel.quoted(id) + ", " + handle + ")";
    }
}
