package com.vantrixstudio.android.plugins.torvanel;

/** The {@link Torvanel.Reply} of one request: its handle and id, and nothing else. */
final class RequestReply implements Torvanel.Reply {
    private final long handle;
    private final String id;

    RequestReply(long handle, String id) {
        this.handle = handle;
        this.id = id;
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
        return Torvanel.answer(handle, false, block);
    }

    @Override
    public boolean fail(String message) {
        return Torvanel.answer(handle, true, Torvanel.failureBlock(message));
    }

    @Override
    public boolean isOpen() {
        return Torvanel.isOpen(handle);
    }

    @Override
    public String toString() {
        return "Torvanel.Reply(" + Torvanel.quoted(id) + ", " + handle + ")";
    }
}
