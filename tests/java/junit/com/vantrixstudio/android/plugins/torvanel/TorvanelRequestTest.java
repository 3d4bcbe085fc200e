package com.vantrixstudio.android.plugins.torvanel;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The entries of Lua's call and request, the one registry of handlers, the shutdown report and
 * the queue limit, without the native library: replies go to a recording channel.
 */
class TorvanelRequestTest {
    private static final String ID = "request.test";
    private static final long HANDLE = 7;

    private static byte[] bytes(String text) {
        return text.getBytes(StandardCharsets.ISO_8859_1);
    }

    /** The reply the Java side sends for a request that failed there, with its text. */
    private static String failedHere(long handle, String text) {
        String message = "Torvanel -> request(\"" + ID + "\") failed: " + text;
        return handle + " failed 1#S" + message.length() + "*" + message + "#";
    }

    private static String text(byte[] block) {
        return block == null ? null : new String(block, StandardCharsets.ISO_8859_1);
    }

    /** Stands in for the native side: every handle is open until its first reply. */
    private static final class Channel implements Torvanel.ReplyChannel {
        final List<String> replies = new ArrayList<>();
        final Set<Long> closed = new HashSet<>();

        @Override
        public synchronized boolean reply(long handle, boolean failed, byte[] block) {
            if (!closed.add(handle)) {
                return false;
            }
            replies.add(handle + (failed ? " failed " : " sent ") + text(block));
            return true;
        }

        @Override
        public synchronized boolean isOpen(long handle) {
            return !closed.contains(handle);
        }
    }

    private final Channel channel = new Channel();
    private final List<Object[]> reports = new ArrayList<>();
    private final ByteArrayOutputStream err = new ByteArrayOutputStream();
    private PrintStream savedErr;

    @BeforeEach
    void setUp() {
        Torvanel.replyChannel = channel;
        Torvanel.setErrorListener((id, error) -> reports.add(new Object[] {id, error}));
        savedErr = StandardStreams.err;
        StandardStreams.err = StandardStreams.open(err);
    }

    @AfterEach
    void tearDown() {
        Torvanel.replyChannel = null;
        Torvanel.removeHandler(ID);
        Torvanel.setErrorListener(null);
        StandardStreams.err = savedErr;
        Torvanel.takeCallFailure();
    }

    private void assertReported(String id, Object cause) {
        assertEquals(1, reports.size(), "one report");
        assertEquals(id, reports.get(0)[0]);
        Throwable error = (Throwable) reports.get(0)[1];
        if (cause instanceof Throwable) {
            assertSame(cause, error);
        } else {
            assertEquals(cause, error.toString());
        }
        reports.clear();
    }

    // ---- call ----

    @Test
    void callGivesHandlersTablesAndSendsTablesBack() {
        List<Object> seen = new ArrayList<>();
        Torvanel.setHandler(ID, params -> {
            seen.add(params[0]);
            return new Object[] {Map.of("sum", 3.0), List.of("a", true)};
        });
        byte[] result = Torvanel.luaCall(ID, bytes("1#T2*0#N1*1#N1*2#"));
        assertEquals(List.of(List.of(1.0, 2.0)), seen);
        assertEquals("2#T0*1#S3*sum#N1*3#T2*0#S1*a#B1#", text(result));
        assertNull(Torvanel.takeCallFailure());
        assertEquals(0, reports.size());

        byte[] raw = bytes("1#T0*0#");
        Torvanel.setRawHandler(ID, params -> params);
        assertSame(raw, Torvanel.luaCall(ID, raw));
    }

    static Stream<Arguments> failedCalls() {
        IOException diskFull = new IOException("disk full");
        Runnable throwing = () -> Torvanel.setHandler(ID, params -> {
            throw diskFull;
        });
        Runnable unencodable = () -> Torvanel.setHandler(ID,
                params -> new Object[] {List.of(new Object())});
        Runnable rawNull = () -> Torvanel.setRawHandler(ID, params -> null);
        Runnable rawEmpty = () -> Torvanel.setRawHandler(ID, params -> new byte[0]);
        Runnable requestOnly = () -> Torvanel.setRequestHandler(ID, (params, reply) -> {
            reply.send();
        });
        Runnable none = () -> Torvanel.removeHandler(ID);
        String noHandler = "no handler is registered under the id \"" + ID + "\"";
        return Stream.of(
                Arguments.of("a handler that throws", throwing, "java.io.IOException: disk full",
                        diskFull),
                Arguments.of("results that cannot be encoded", unencodable,
                        "java.lang.IllegalArgumentException: the handler's results cannot be sent"
                                + " to Lua: parameter 0: the value at [1] has the unsupported type"
                                + " java.lang.Object (accepted: Boolean, Number, CharSequence,"
                                + " byte[], List, Object[], Map and null)", null),
                Arguments.of("a raw handler returning null", rawNull,
                        "the raw handler returned no block",
                        "java.lang.IllegalStateException: the raw handler returned no block"),
                Arguments.of("a raw handler returning nothing", rawEmpty,
                        "the raw handler returned no block",
                        "java.lang.IllegalStateException: the raw handler returned no block"),
                Arguments.of("only a request handler", requestOnly, noHandler,
                        "java.lang.IllegalStateException: " + noHandler),
                Arguments.of("no handler", none, noHandler,
                        "java.lang.IllegalStateException: " + noHandler));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("failedCalls")
    void failedCallsStoreTheirTextOnceAndReachTheListener(String name, Runnable setUp,
            String failure, Object cause) {
        setUp.run();
        assertNull(Torvanel.luaCall(ID, bytes("0#")));
        assertEquals(failure, Torvanel.takeCallFailure());
        assertNull(Torvanel.takeCallFailure(), "taken once");
        assertReported(ID, cause == null ? failure : cause);
        assertEquals(0, channel.replies.size());
    }

    @Test
    void aVirtualMachineErrorInCallIsStoredReportedAndThrownOn() {
        StackOverflowError deep = new StackOverflowError("deep");
        Torvanel.setHandler(ID, params -> {
            throw deep;
        });
        assertSame(deep, assertThrows(StackOverflowError.class,
                () -> Torvanel.luaCall(ID, bytes("0#"))));
        assertEquals("java.lang.StackOverflowError: deep", Torvanel.takeCallFailure());
        assertReported(ID, deep);
    }

    @Test
    void callJavaCarriesNoTablesAndKnowsNoRequestHandlers() {
        Torvanel.setHandler(ID, params -> new Object[] {List.of(1)});
        assertNull(Torvanel.luaCalling(ID, bytes("0#")));
        assertReported(ID, "java.lang.IllegalArgumentException: the handler's results cannot be"
                + " sent to Lua: parameter 0 is a table (java.util.ImmutableCollections$List12),"
                + " which callJava does not carry (torvanel.call does)");

        Torvanel.setRequestHandler(ID, (params, reply) -> reply.send());
        assertNull(Torvanel.luaCalling(ID, bytes("0#")));
        assertReported(ID, "java.lang.IllegalStateException: no callJava handler is registered"
                + " under the id \"" + ID + "\"");
        assertEquals(0, channel.replies.size(), "the request handler did not run");
    }

    @Test
    void eachSetterReplacesWhateverIsRegisteredAndRemoveRemovesAnyKind() {
        Torvanel.setRequestHandler(ID, (params, reply) -> reply.send("request"));
        Torvanel.setHandler(ID, params -> new Object[] {"handler"});
        assertEquals("1#S7*handler#", text(Torvanel.luaCalling(ID, bytes("0#"))));
        Torvanel.setRequestHandler(ID, (params, reply) -> reply.send("request"));
        Torvanel.luaRequest(ID, bytes("0#"), 1);
        Torvanel.setRawHandler(ID, params -> bytes("1#S3*raw#"));
        Torvanel.luaRequest(ID, bytes("0#"), 2);
        Torvanel.setRequestHandler(ID, (params, reply) -> reply.send("again"));
        Torvanel.removeHandler(ID);
        Torvanel.luaRequest(ID, bytes("0#"), 3);
        Torvanel.setRequestHandler(ID, (params, reply) -> reply.send("again"));
        Torvanel.setRequestHandler(ID, null);
        Torvanel.luaRequest(ID, bytes("0#"), 4);
        String none = "no handler is registered under the id \"" + ID + "\"";
        assertEquals(List.of("1 sent 1#S7*request#", "2 sent 1#S3*raw#",
                failedHere(3, none), failedHere(4, none)), channel.replies);
        assertEquals(2, reports.size(), "the two requests with no handler");
    }

    // ---- request ----

    /** The request handlers' outcomes: the replies queued and the listener's reports. */
    static Stream<Arguments> requests() {
        IOException diskFull = new IOException("disk full");
        Torvanel.RequestHandler sends = (params, reply) -> assertTrue(reply.send(params[0], 2));
        Torvanel.RequestHandler sendsNothing = (params, reply) -> reply.send();
        Torvanel.RequestHandler sendsAList = (params, reply) -> reply.send(
                (Object) new Object[] {1, "x"});
        Torvanel.RequestHandler fails = (params, reply) -> assertTrue(reply.fail("sold out"));
        Torvanel.RequestHandler failsWithNull = (params, reply) -> reply.fail(null);
        Torvanel.RequestHandler throwsFirst = (params, reply) -> {
            throw diskFull;
        };
        Torvanel.RequestHandler throwsAfter = (params, reply) -> {
            reply.send("done");
            throw diskFull;
        };
        Torvanel.RequestHandler answersTwice = (params, reply) -> {
            assertTrue(reply.isOpen());
            assertTrue(reply.send("first"));
            assertFalse(reply.isOpen());
            assertFalse(reply.send("second"));
            assertFalse(reply.fail("third"));
        };
        Torvanel.RequestHandler badThenGood = (params, reply) -> {
            assertThrows(IllegalArgumentException.class, () -> reply.send(new Thread()));
            assertTrue(reply.isOpen(), "an unencodable send leaves the reply open");
            reply.send("good");
        };
        Torvanel.RequestHandler keeps = (params, reply) -> assertTrue(reply.isOpen());
        String error = "java.io.IOException: disk full";
        return Stream.of(
                Arguments.of("sends its results", sends, List.of("7 sent 2#T2*0#N1*1#N1*2#N1*2#"), null),
                Arguments.of("sends none", sendsNothing, List.of("7 sent 0#"), null),
                Arguments.of("sends one array as a list", sendsAList,
                        List.of("7 sent 1#T2*0#N1*1#S1*x#"), null),
                Arguments.of("fails", fails, List.of("7 failed 1#S8*sold out#"), null),
                Arguments.of("fails with null", failsWithNull, List.of("7 failed 1#S0*#"), null),
                Arguments.of("throws before answering", throwsFirst,
                        List.of(failedHere(7, error)), diskFull),
                Arguments.of("throws after answering", throwsAfter, List.of("7 sent 1#S4*done#"),
                        null),
                Arguments.of("answers twice", answersTwice, List.of("7 sent 1#S5*first#"), null),
                Arguments.of("sends what cannot be encoded, then answers", badThenGood,
                        List.of("7 sent 1#S4*good#"), null),
                Arguments.of("keeps the reply", keeps, List.of(), null));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("requests")
    void requestHandlersAnswerOnceAndFailuresBeforeAnAnswerFailTheRequest(String name,
            Torvanel.RequestHandler handler, List<String> replies, Throwable reported) {
        Torvanel.setRequestHandler(ID, handler);
        Torvanel.luaRequest(ID, bytes("1#T2*0#N1*1#N1*2#"), HANDLE);
        assertEquals(replies, channel.replies);
        if (reported == null) {
            assertEquals(0, reports.size());
        } else {
            assertReported(ID, reported);
        }
    }

    @Test
    void aKeptReplyAnswersLaterFromAnotherThread() throws Exception {
        Torvanel.Reply[] kept = new Torvanel.Reply[1];
        Torvanel.setRequestHandler(ID, (params, reply) -> kept[0] = reply);
        Torvanel.luaRequest(ID, bytes("1#S4*item#"), HANDLE);
        assertEquals(List.of(), channel.replies);
        boolean[] sent = new boolean[2];
        Thread answering = new Thread(() -> {
            sent[0] = kept[0].send(Map.of("item", "sword"));
            sent[1] = kept[0].send("again");
        });
        answering.start();
        answering.join();
        assertTrue(sent[0]);
        assertFalse(sent[1]);
        assertEquals(List.of("7 sent 1#T0*1#S4*item#S5*sword#"), channel.replies);
    }

    /** A Handler or raw handler answers a request at once; its failure fails the request. */
    static Stream<Arguments> handlerRequests() {
        String none = "no handler is registered under the id \"" + ID + "\"";
        String noBlock = "the raw handler returned no block";
        return Stream.of(
                Arguments.of("a handler's results", (Runnable) () -> Torvanel.setHandler(ID,
                        params -> new Object[] {params[0], "ok"}),
                        "7 sent 2#T2*0#N1*1#N1*2#S2*ok#", null),
                Arguments.of("a raw handler's block as it is", (Runnable) () -> Torvanel
                        .setRawHandler(ID, params -> bytes("not a block")),
                        "7 sent not a block", null),
                Arguments.of("a handler that throws", (Runnable) () -> Torvanel.setHandler(ID,
                        params -> {
                            throw new IOException("offline");
                        }),
                        failedHere(7, "java.io.IOException: offline"),
                        "java.io.IOException: offline"),
                Arguments.of("a raw handler with no block", (Runnable) () -> Torvanel
                        .setRawHandler(ID, params -> null),
                        failedHere(7, noBlock),
                        "java.lang.IllegalStateException: " + noBlock),
                Arguments.of("no handler", (Runnable) () -> Torvanel.removeHandler(ID),
                        failedHere(7, none),
                        "java.lang.IllegalStateException: " + none));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("handlerRequests")
    void otherHandlersAnswerRequestsAtOnce(String name, Runnable setUp, String reply,
            String reported) {
        setUp.run();
        Torvanel.luaRequest(ID, bytes("1#T2*0#N1*1#N1*2#"), HANDLE);
        assertEquals(List.of(reply), channel.replies);
        if (reported == null) {
            assertEquals(0, reports.size());
        } else {
            assertReported(ID, reported);
        }
    }

    @Test
    void aVirtualMachineErrorFailsTheRequestThenIsThrownOn() {
        OutOfMemoryError full = new OutOfMemoryError("full");
        Torvanel.setRequestHandler(ID, (params, reply) -> {
            throw full;
        });
        assertSame(full, assertThrows(OutOfMemoryError.class,
                () -> Torvanel.luaRequest(ID, bytes("0#"), 1)));
        Torvanel.setHandler(ID, params -> {
            throw full;
        });
        assertSame(full, assertThrows(OutOfMemoryError.class,
                () -> Torvanel.luaRequest(ID, bytes("0#"), 2)));
        String text = "java.lang.OutOfMemoryError: full";
        assertEquals(List.of(failedHere(1, text), failedHere(2, text)), channel.replies);
        assertEquals(2, reports.size());
    }

    @Test
    void aReplyTheNativeSideCannotQueueIsReportedNotThrown() {
        RuntimeException refused = new RuntimeException("Torvanel -> no room");
        Torvanel.replyChannel = new Torvanel.ReplyChannel() {
            @Override
            public boolean reply(long handle, boolean failed, byte[] block) {
                throw refused;
            }

            @Override
            public boolean isOpen(long handle) {
                return true;
            }
        };
        Torvanel.setHandler(ID, params -> null);
        Torvanel.luaRequest(ID, bytes("0#"), HANDLE);
        assertReported(ID, refused);
        Torvanel.setRequestHandler(ID, (params, reply) -> {
            throw new IOException("first");
        });
        Torvanel.luaRequest(ID, bytes("0#"), HANDLE);
        assertReported(ID, refused);
    }

    // ---- what the default listener writes, the shutdown report, the queue ----

    @Test
    void theDefaultListenerNamesWhatFailed() {
        Torvanel.setErrorListener(null);
        Torvanel.setHandler(ID, params -> {
            throw new IOException("disk full");
        });
        assertNull(Torvanel.luaCall(ID, bytes("0#")));
        Torvanel.luaRequest(ID, bytes("0#"), HANDLE);
        assertNull(Torvanel.luaCalling(ID, bytes("0#")));
        Torvanel.shutdownReport(3, 1, 2);
        String[] lines = new String(err.toByteArray(), StandardCharsets.UTF_8).split("\n");
        List<String> heads = new ArrayList<>();
        for (String line : lines) {
            if (line.startsWith("Torvanel: ")) {
                heads.add(line);
            }
        }
        String failure = "failed: java.io.IOException: disk full";
        assertEquals(List.of("Torvanel: call(\"" + ID + "\") " + failure,
                "Torvanel: request(\"" + ID + "\") " + failure,
                "Torvanel: callJava(\"" + ID + "\") " + failure,
                "Torvanel: Torvanel -> shutdown dropped 3 queued calls and 1 reply, and closed 2"
                        + " open requests"), heads);
        assertTrue(lines[lines.length - 1].startsWith("Torvanel: Torvanel -> shutdown"),
                "no stack trace after the report");
    }

    static Stream<Arguments> shutdownReports() {
        return Stream.of(
                Arguments.of(3, 1, 2, "Torvanel -> shutdown dropped 3 queued calls and 1 reply,"
                        + " and closed 2 open requests"),
                Arguments.of(1, 0, 0, "Torvanel -> shutdown dropped 1 queued call and 0 replies,"
                        + " and closed 0 open requests"),
                Arguments.of(0, 2, 1, "Torvanel -> shutdown dropped 0 queued calls and 2 replies,"
                        + " and closed 1 open request"));
    }

    @ParameterizedTest
    @MethodSource("shutdownReports")
    void theShutdownReportReachesTheListenerWithANullId(int calls, int replies, int requests,
            String message) {
        Torvanel.shutdownReport(calls, replies, requests);
        assertEquals(1, reports.size());
        assertNull(reports.get(0)[0]);
        Torvanel.ShutdownReport report = (Torvanel.ShutdownReport) reports.get(0)[1];
        assertEquals(message, report.getMessage());
        assertEquals(List.of(calls, replies, requests),
                List.of(report.droppedCalls(), report.droppedReplies(), report.closedRequests()));
        assertTrue(report instanceof IllegalStateException);
    }

    @Test
    void theQueueLimitIsStoredForTheBindAndNegativeOnesAreRefused() {
        try {
            Torvanel.setQueueLimit(25);
            assertEquals(25, Torvanel.queueLimit);
            IllegalArgumentException e = assertThrows(IllegalArgumentException.class,
                    () -> Torvanel.setQueueLimit(-1));
            assertEquals("Torvanel -> setQueueLimit(-1): the limit must not be negative", e.getMessage());
            assertEquals(25, Torvanel.queueLimit);
            assertEquals(0, Torvanel.getQueuedCallCount(), "nothing is queued without the plug-in");
        } finally {
            Torvanel.setQueueLimit(0);
        }
        assertEquals(0, Torvanel.queueLimit);
    }
}
