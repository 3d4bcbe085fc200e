package com.vantrixstudio.android.plugins.torvanel;

import java.lang.ref.PhantomReference;
import java.lang.ref.ReferenceQueue;
import java.util.Collections;
import java.util.Set;
import java.util.concurrent.ConcurrentHashMap;

/**
 * Fails the requests whose {@link Torvanel.Reply} became garbage without an answer: the script's
 * callback gets {@code false} and {@code Torvanel -> request("id") failed: the reply was dropped
 * without an answer} on a later frame.
 *
 * <p>Each {@link RequestReply} whose handler returned without answering gets a {@link Watch},
 * a phantom reference that the watched set keeps reachable (a handler that answers at once
 * costs none). A reply that answers (or learns that its request is closed) forgets its watch. The collector queues the watch of a reply that nobody can reach any more; one daemon
 * thread, started with the first watch, takes it from the queue and fails the request through
 * the same native reply as {@link Torvanel.Reply#fail}, which takes this class's monitor and
 * answers nothing when the request is no longer open (cancelled, timed out, shut down). So
 * nothing of this runs on the Lua thread, and a frame pays nothing for it. The thread never
 * holds a lock of its own while it waits for the monitor.
 */
final class DroppedReplies {
    private DroppedReplies() {
    }

    /** The failure's text after {@code Torvanel -> request("id") failed: }. */
    static final String DROPPED = "the reply was dropped without an answer";

    private static final ReferenceQueue<RequestReply> collected = new ReferenceQueue<>();

    /** The watches of the replies still open; a watch that is not reachable is never queued. */
    private static final Set<Watch> watched =
            Collections.newSetFromMap(new ConcurrentHashMap<Watch, Boolean>());

    private static final Object START_LOCK = new Object();
    private static Thread reaper;

    /** What the failure of one reply needs: never the reply itself. */
    static final class Watch extends PhantomReference<RequestReply> {
        final long handle;
        final String id;
        /** The test seam in place when the reply was made (null in the plug-in). */
        final Torvanel.ReplyChannel channel;

        Watch(RequestReply reply, long handle, String id) {
            super(reply, collected);
            this.handle = handle;
            this.id = id;
            this.channel = Torvanel.replyChannel;
        }
    }

    /** Watches the new reply of an open request. Runs on the thread that makes the reply. */
    static Watch watch(RequestReply reply, long handle, String id) {
        Watch watch = new Watch(reply, handle, id);
        watched.add(watch);
        startReaper();
        return watch;
    }

    /** Stops watching: the reply answered, or its request is closed. */
    static void forget(Watch watch) {
        if (watched.remove(watch)) {
            watch.clear();
        }
    }

    /** The replies watched: open, or dropped and not yet failed. */
    static int watchedCount() {
        return watched.size();
    }

    private static void startReaper() {
        synchronized (START_LOCK) {
            if (reaper != null) {
                return;
            }
            Thread thread = new Thread(new Runnable() {
                @Override
                public void run() {
                    reap();
                }
            }, "Torvanel dropped replies");
            thread.setDaemon(true);
            thread.start();
            reaper = thread;
        }
    }

    private static void reap() {
        while (true) {
            Watch watch;
            try {
                watch = (Watch) collected.remove();
            } catch (InterruptedException e) {
                continue;
            }
            if (watched.remove(watch)) {
                fail(watch);
            }
        }
    }

    /** Fails the request of a dropped reply; what goes wrong on the way changes nothing. */
    private static void fail(Watch watch) {
        byte[] block = Torvanel.requestFailureBlock(watch.id, DROPPED);
        try {
            if (watch.channel != null) {
                watch.channel.reply(watch.handle, true, block);
            } else {
                Torvanel.answer(watch.handle, true, block);
            }
        } catch (Throwable ignored) {
            // No native side (a JVM without the library), or a reply the native side could not
            // queue: the request stays open until the script cancels it or the plug-in shuts
            // down, as before the reply was dropped.
        }
    }
}
