package com.vantrixstudio.android.plugins.torvanel;

import java.util.ArrayList;
import java.util.HashMap;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.TimeoutException;
import java.util.concurrent.atomic.AtomicLong;

/**
 * The asks of {@link Torvanel#requestLua} and {@link Torvanel#callLuaAndWait} that wait for
 * their outcome, under their tokens. The table is the arbiter of "exactly once": an outcome is
 * given only by whoever takes the ask out of it (the answer from Lua, a withdrawal, the
 * shutdown), and an outcome for a token it no longer holds is dropped.
 *
 * <p>Everything here touches the table holding Torvanel's monitor: an ask is put in and
 * queued in one hold of it, so that the shutdown, which holds it too, finds every ask of its
 * run either queued, being delivered, or waiting for a deferred Lua reply, and none that was
 * queued after it.
 */
final class LuaAsks {
    private LuaAsks() {
    }

    /** The failure of every ask still waiting when the plug-in shuts down. */
    static final String SHUTDOWN_TEXT =
            "Torvanel -> shutdown dropped the call before Lua answered";

    /** What requestLua names in its texts and the error listener's log line. */
    static final String REQUEST_LUA = "requestLua";

    /** One waiting ask: its id (for the texts) and its answer. */
    private static final class Ask {
        final String id;
        final Torvanel.LuaAnswer answer;

        Ask(String id, Torvanel.LuaAnswer answer) {
            this.id = id;
            this.answer = answer;
        }
    }

    private static final AtomicLong NEXT_TOKEN = new AtomicLong();

    /** A table that held more than this many asks is replaced by a new one once empty. */
    private static final int KEPT_ASKS = 1024;

    /** The waiting asks; guarded by Torvanel's monitor. */
    private static HashMap<Long, Ask> waiting = new HashMap<Long, Ask>();

    /** The most asks the table has held since it was made; guarded by Torvanel's monitor. */
    private static int mostWaiting;

    private static final byte[] NO_BLOCK = new byte[0];

    /**
     * Queues the ask of the callback under {@code id} with the encoded values and keeps its
     * answer; returns its token. What the native side throws is thrown on, with nothing kept;
     * its refusal at the queue limit in the words of {@code function}, the public method that
     * asks.
     */
    static long ask(String function, String id, Torvanel.LuaAnswer answer, byte[] block) {
        long token = NEXT_TOKEN.incrementAndGet();
        synchronized (Torvanel.class) {
            waiting.put(token, new Ask(id, answer));
            if (waiting.size() > mostWaiting) {
                mostWaiting = waiting.size();
            }
            boolean queued = false;
            try {
                queue(id, block, token);
                queued = true;
            } catch (IllegalStateException full) {
                throw Torvanel.queueFull(function, id, full);
            } finally {
                if (!queued) {
                    take(token);
                }
            }
        }
        return token;
    }

    /**
     * The native queuing; before the plug-in has bound Torvanel, its natives are not
     * registered yet: the exported nativeCallLua binds it (an empty block, which it refuses
     * after binding, queues nothing), and the ask is queued then.
     */
    private static void queue(String id, byte[] block, long token) {
        try {
            Torvanel.nativeRequestLua(id, block, token);
            return;
        } catch (UnsatisfiedLinkError notBound) {
            try {
                Torvanel.nativeCallLua(id == null ? "" : id, NO_BLOCK);
            } catch (RuntimeException refused) {
                // The empty block, refused once the class is bound (or why it cannot be).
            }
        }
        Torvanel.nativeRequestLua(id, block, token);
    }

    /** Takes the ask out of the table; null when it is not there. Holding the monitor. */
    private static Ask take(long token) {
        Ask ask = waiting.remove(token);
        if (waiting.isEmpty() && mostWaiting > KEPT_ASKS) {
            waiting = new HashMap<Long, Ask>();
            mostWaiting = 0;
        }
        return ask;
    }

    /**
     * Withdraws the ask: true when it was still waiting (it then gets no outcome, and its
     * queued call, if not yet delivered, is passed by); false when its outcome was given.
     */
    static boolean withdraw(long token) {
        synchronized (Torvanel.class) {
            if (take(token) == null) {
                return false;
            }
            try {
                Torvanel.nativeWithdrawLua(token);
            } catch (RuntimeException | UnsatisfiedLinkError notWithdrawn) {
                // Delivered later all the same, its answer then dropped.
            }
            return true;
        }
    }

    /**
     * The outcome from the Lua side (Torvanel.luaAnswered), on the Lua thread holding the
     * monitor: the results' block; with {@code failed}, the block of the failure's text, or
     * null for a reply dropped without an answer; without, null for an answer that could not
     * be handed over.
     */
    static void answered(long token, boolean failed, byte[] block) {
        Ask ask;
        synchronized (Torvanel.class) {
            ask = take(token);
        }
        if (ask == null) {
            return;
        }
        if (block == null) {
            fail(ask, "Torvanel -> requestLua(" + Torvanel.quoted(ask.id) + "): "
                    + (failed ? "the reply was dropped without an answer"
                            : "the answer could not be handed to Java"));
            return;
        }
        Object[] values;
        try {
            values = ParameterBlock.decode(block);
        } catch (IllegalArgumentException malformed) {
            fail(ask, "Torvanel -> requestLua(" + Torvanel.quoted(ask.id) + "): "
                    + malformed.getMessage());
            return;
        }
        if (failed) {
            fail(ask, values.length > 0 && values[0] instanceof String ? (String) values[0] : "");
        } else {
            succeed(ask, values);
        }
    }

    /** The shutdown (Torvanel.luaAsksClosed), holding the monitor: every waiting ask fails. */
    static void closeAll() {
        ArrayList<Ask> closed;
        synchronized (Torvanel.class) {
            closed = new ArrayList<Ask>(waiting.values());
            waiting = new HashMap<Long, Ask>();
            mostWaiting = 0;
        }
        for (Ask ask : closed) {
            fail(ask, SHUTDOWN_TEXT);
        }
    }

    /** The asks waiting for an outcome (for tests). */
    static int waitingCount() {
        synchronized (Torvanel.class) {
            return waiting.size();
        }
    }

    private static void succeed(Ask ask, Object[] results) {
        try {
            ask.answer.onAnswer(results);
        } catch (VirtualMachineError fatal) {
            Dispatch.report(REQUEST_LUA, ask.id, fatal);
            throw fatal;
        } catch (Throwable thrown) {
            Dispatch.report(REQUEST_LUA, ask.id, thrown);
        }
    }

    private static void fail(Ask ask, String message) {
        try {
            ask.answer.onFailure(message);
        } catch (VirtualMachineError fatal) {
            Dispatch.report(REQUEST_LUA, ask.id, fatal);
            throw fatal;
        } catch (Throwable thrown) {
            Dispatch.report(REQUEST_LUA, ask.id, thrown);
        }
    }

    // -- callLuaAndWait

    /** Whether the calling thread is the engine's Lua thread; false before the plug-in binds. */
    static boolean onLuaThread() {
        try {
            return Torvanel.nativeOnLuaThread();
        } catch (UnsatisfiedLinkError notBound) {
            return false;
        }
    }

    /** The answer a waiting thread gets: its results or its failure, once. */
    private static final class Waiter implements Torvanel.LuaAnswer {
        private boolean done;
        private Object[] results;
        private String failure;

        @Override
        public synchronized void onAnswer(Object[] results) {
            this.results = results;
            done = true;
            notifyAll();
        }

        @Override
        public synchronized void onFailure(String message) {
            failure = message;
            done = true;
            notifyAll();
        }

        /** Waits until the outcome came or the deadline passed; whether it came. */
        synchronized boolean awaitUntil(long deadline) throws InterruptedException {
            while (!done) {
                long left = deadline - System.nanoTime();
                if (left <= 0) {
                    return false;
                }
                TimeUnit.NANOSECONDS.timedWait(this, left);
            }
            return true;
        }

        synchronized boolean isDone() {
            return done;
        }

        synchronized Object[] outcome() {
            if (failure != null) {
                throw new Torvanel.LuaException(failure);
            }
            return results;
        }
    }

    /** callLuaAndWait: see there. */
    static Object[] callAndWait(long timeoutMillis, String id, byte[] block)
            throws InterruptedException, TimeoutException {
        Waiter waiter = new Waiter();
        long start = System.nanoTime();
        long token = ask("callLuaAndWait", id, waiter, block);
        long deadline = start + TimeUnit.MILLISECONDS.toNanos(timeoutMillis);
        boolean answered;
        try {
            answered = waiter.awaitUntil(deadline);
        } catch (InterruptedException interrupted) {
            if (withdraw(token)) {
                throw interrupted;
            }
            // The outcome came meanwhile (given inside the hold of the monitor withdraw waited
            // for): it is the answer, and the thread stays interrupted.
            Thread.currentThread().interrupt();
            return waiter.outcome();
        }
        // Not answered in time: withdrawn unless the outcome came meanwhile (then it is done).
        if (!answered && withdraw(token)) {
            throw new TimeoutException("Torvanel -> callLuaAndWait(" + Torvanel.quoted(id)
                    + "): no answer within " + timeoutMillis + " ms");
        }
        if (!waiter.isDone()) {
            throw new IllegalStateException("Torvanel -> callLuaAndWait(" + Torvanel.quoted(id)
                    + "): the ask left without an outcome");
        }
        return waiter.outcome();
    }
}
