package com.vantrixstudio.android.plugins.torvanel;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

/**
 * A {@link Torvanel.Reply} that becomes garbage unanswered fails its request once, through the
 * reply path, from the jar's own thread; one that answered, found its request closed, or is
 * still reachable is never failed. Without the native library: replies go to a recording
 * channel. Each wait runs collections until the outcome (bounded only by the test's time-out).
 */
class DroppedRepliesTest {
    private static final String ID = "dropped.test";

    /** Stands in for the native side: every handle is open until its first reply. */
    private static final class Channel implements Torvanel.ReplyChannel {
        final Map<Long, List<String>> replies = new HashMap<>();
        final List<Long> closedByScript = new ArrayList<>();

        @Override
        public synchronized boolean reply(long handle, boolean failed, byte[] block) {
            List<String> own = replies.computeIfAbsent(handle, h -> new ArrayList<>());
            own.add((failed ? "failed " : "sent ") + new String(block, StandardCharsets.UTF_8));
            return own.size() == 1 && !closedByScript.contains(handle);
        }

        @Override
        public synchronized boolean isOpen(long handle) {
            return !replies.containsKey(handle) && !closedByScript.contains(handle);
        }

        synchronized List<String> of(long handle) {
            List<String> own = replies.get(handle);
            return own == null ? List.of() : new ArrayList<>(own);
        }
    }

    private static String droppedBlock() {
        String message = "Torvanel -> request(\"" + ID + "\") failed: the reply was dropped "
                + "without an answer";
        return "failed 1#S" + message.length() + "*" + message + "#";
    }

    private final Channel channel = new Channel();

    @BeforeEach
    void setUp() {
        Torvanel.replyChannel = channel;
    }

    @AfterEach
    void tearDown() {
        Torvanel.replyChannel = null;
        Torvanel.removeHandler(ID);
    }

    /** Makes the request under the handle, its reply handed to `keep` by the handler. */
    private static void request(long handle, List<Torvanel.Reply> keep) {
        Torvanel.setRequestHandler(ID, (params, reply) -> {
            if (keep != null) {
                keep.add(reply);
            }
        });
        Torvanel.luaRequest(ID, "0#".getBytes(StandardCharsets.UTF_8), handle);
    }

    private void collectUntilAnswered(long handle) throws InterruptedException {
        while (channel.of(handle).isEmpty()) {
            System.gc();
            Thread.sleep(1);
        }
    }

    @Test
    void aDroppedReplyFailsItsRequestOnce() throws InterruptedException {
        request(101, null);
        collectUntilAnswered(101);
        assertEquals(List.of(droppedBlock()), channel.of(101));
    }

    @Test
    void repliesThatAnsweredOrAreKeptAreNeverFailed() throws InterruptedException {
        List<Torvanel.Reply> kept = new ArrayList<>();
        request(201, kept);
        request(202, kept);
        request(203, kept);
        request(204, kept);
        assertTrue(kept.get(0).send("x"));
        assertTrue(kept.get(1).fail("no"));
        channel.closedByScript.add(203L);  // cancelled: the reply learns it from isOpen
        assertFalse(kept.get(2).isOpen());
        Torvanel.Reply stillKept = kept.get(3);
        kept.clear();
        // A dropped reply made after them is failed once the collector has run over them all.
        request(299, null);
        collectUntilAnswered(299);
        for (int i = 0; i < 3; i++) {
            System.gc();
        }
        request(298, null);
        collectUntilAnswered(298);
        assertEquals(1, channel.of(201).size(), "201: " + channel.of(201));
        assertEquals(1, channel.of(202).size(), "202: " + channel.of(202));
        assertEquals(List.of(), channel.of(203));
        assertEquals(List.of(), channel.of(204));
        assertTrue(stillKept.isOpen());
        assertTrue(stillKept.send("late"));
        assertEquals(1, channel.of(204).size());
    }

    @Test
    void manyDroppedRepliesEachFailOnceAndLeaveNoWatch() throws InterruptedException {
        int before = DroppedReplies.watchedCount();
        for (long h = 1000; h < 3000; h++) {
            request(h, null);
        }
        for (long h = 1000; h < 3000; h++) {
            collectUntilAnswered(h);
            assertEquals(List.of(droppedBlock()), channel.of(h));
        }
        while (DroppedReplies.watchedCount() > before) {
            System.gc();
            Thread.sleep(1);
        }
    }
}
