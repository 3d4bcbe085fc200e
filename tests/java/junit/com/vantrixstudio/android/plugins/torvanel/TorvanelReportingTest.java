package com.vantrixstudio.android.plugins.torvanel;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** Failed calls reach the error listener; the default listener and print sink on a desktop. */
class TorvanelReportingTest {
    private static final String ID = "reporting.test";
    private static final byte[] NO_VALUES = "0#".getBytes(StandardCharsets.US_ASCII);

    private final ByteArrayOutputStream out = new ByteArrayOutputStream();
    private final ByteArrayOutputStream err = new ByteArrayOutputStream();
    private PrintStream savedOut;
    private PrintStream savedErr;

    /** What the listener was told: one entry per call. */
    private final List<Object[]> reports = new ArrayList<>();

    @BeforeEach
    void redirectStandardStreams() {
        savedOut = StandardStreams.out;
        savedErr = StandardStreams.err;
        StandardStreams.out = StandardStreams.open(out);
        StandardStreams.err = StandardStreams.open(err);
    }

    @AfterEach
    void restore() {
        StandardStreams.out = savedOut;
        StandardStreams.err = savedErr;
        Torvanel.removeHandler(ID);
        Torvanel.setErrorListener(null);
        Torvanel.setPrintSink(null);
    }

    private void recordReports() {
        Torvanel.setErrorListener((id, error) -> reports.add(new Object[] {id, error}));
    }

    private static String text(ByteArrayOutputStream stream) {
        return new String(stream.toByteArray(), StandardCharsets.UTF_8);
    }

    /** A failing call: how to set it up, and the class and message the listener must get. */
    static Stream<Arguments> failures() {
        IOException checked = new IOException("checked");
        RuntimeException unchecked = new IllegalStateException("unchecked");
        Exception raw = new Exception("raw");
        Runnable throwsChecked = () -> Torvanel.setHandler(ID, params -> {
            throw checked;
        });
        Runnable throwsUnchecked = () -> Torvanel.setHandler(ID, params -> {
            throw unchecked;
        });
        Runnable rawThrows = () -> Torvanel.setRawHandler(ID, params -> {
            throw raw;
        });
        Runnable unencodable = () -> Torvanel.setHandler(ID, params -> new Object[] {1, new Object()});
        Runnable noHandler = () -> Torvanel.removeHandler(ID);
        return Stream.of(
                Arguments.of("handler throws a checked exception", throwsChecked, checked, null),
                Arguments.of("handler throws an unchecked exception", throwsUnchecked, unchecked, null),
                Arguments.of("raw handler throws", rawThrows, raw, null),
                Arguments.of("results cannot be encoded", unencodable,
                        IllegalArgumentException.class,
                        "the handler's results cannot be sent to Lua: parameter 1 has the unsupported"
                                + " type java.lang.Object"),
                Arguments.of("no handler for the id", noHandler, IllegalStateException.class,
                        "no callJava handler is registered under the id \"" + ID + "\""));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("failures")
    void failedCallsGiveNullAndReachTheListenerOnce(String name, Runnable setUp, Object expected,
            String messageStart) {
        recordReports();
        setUp.run();
        assertNull(Torvanel.luaCalling(ID, NO_VALUES));
        assertEquals(1, reports.size());
        assertEquals(ID, reports.get(0)[0]);
        Throwable error = (Throwable) reports.get(0)[1];
        if (expected instanceof Throwable) {
            assertSame(expected, error);
        } else {
            assertEquals(expected, error.getClass());
            assertTrue(error.getMessage().startsWith(messageStart), error.getMessage());
        }
        assertEquals("", text(err), "a listener of its own replaces the default");
    }

    @Test
    void answersThatAreNotFailuresAreNotReported() {
        recordReports();
        Torvanel.setHandler(ID, params -> null);
        assertEquals("0#", new String(Torvanel.luaCalling(ID, NO_VALUES), StandardCharsets.US_ASCII));
        Torvanel.setRawHandler(ID, params -> null);
        assertNull(Torvanel.luaCalling(ID, NO_VALUES));
        assertEquals(0, reports.size());
    }

    @Test
    void fatalVmErrorsAreReportedAndPassedOn() {
        recordReports();
        StackOverflowError deep = new StackOverflowError("deep");
        Torvanel.setHandler(ID, params -> {
            throw deep;
        });
        assertSame(deep, assertThrows(StackOverflowError.class,
                () -> Torvanel.luaCalling(ID, NO_VALUES)));
        assertEquals(1, reports.size());
        assertSame(deep, reports.get(0)[1]);
    }

    @Test
    void aThrowingListenerIsIgnored() {
        List<String> ids = new ArrayList<>();
        Torvanel.setErrorListener((id, error) -> {
            ids.add(id);
            throw new IllegalStateException("broken listener");
        });
        assertNull(Torvanel.luaCalling("reporting.nobody", NO_VALUES));
        Torvanel.setErrorListener((id, error) -> {
            throw new OutOfMemoryError("listener out of memory");
        });
        assertNull(Torvanel.luaCalling("reporting.nobody", NO_VALUES));
        assertEquals(List.of("reporting.nobody"), ids);
        assertEquals("", text(err));
    }

    @Test
    void defaultListenerWritesOneWarningWithTheIdAndTheStackTrace() {
        Torvanel.setHandler(ID, params -> {
            throw new IOException("disk full");
        });
        assertNull(Torvanel.luaCalling(ID, NO_VALUES));
        String warning = text(err);
        assertTrue(warning.startsWith("Torvanel: callJava(\"" + ID + "\") failed: "
                + "java.io.IOException: disk full\n\tat "), warning);
        assertTrue(warning.contains(TorvanelReportingTest.class.getName()), warning);
        assertTrue(warning.endsWith("\n") && !warning.endsWith("\n\n"), warning);

        err.reset();
        assertNull(Torvanel.luaCalling(null, NO_VALUES));
        assertTrue(text(err).startsWith("Torvanel: callJava(null) failed: "
                + "java.lang.IllegalStateException: no callJava handler is registered under the id"
                + " null\n"), text(err));
        assertEquals("", text(out));
    }

    @Test
    void defaultPrintSinkWritesEachTextAsOneFlushedUtf8Line() {
        Torvanel.print("first");
        assertEquals("first\n", text(out), "written and flushed before print returns");
        Torvanel.print("Gr\u00fc\u00dfe \ud83d\ude00");
        Torvanel.print("");
        assertEquals("first\nGr\u00fc\u00dfe \ud83d\ude00\n\n", text(out));

        List<String> lines = new ArrayList<>();
        Torvanel.setPrintSink(lines::add);
        Torvanel.print("to the sink");
        Torvanel.setPrintSink(null);
        Torvanel.print("default again");
        assertEquals(List.of("to the sink"), lines);
        assertEquals("first\nGr\u00fc\u00dfe \ud83d\ude00\n\ndefault again\n", text(out));
        assertEquals("", text(err));
    }
}
