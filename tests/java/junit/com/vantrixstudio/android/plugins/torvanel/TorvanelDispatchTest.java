package com.vantrixstudio.android.plugins.torvanel;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;

import java.io.IOException;
import java.lang.reflect.Field;
import java.lang.reflect.Modifier;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Named;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

class TorvanelDispatchTest {
    private static final String ID = "dispatch.test";

    private static byte[] bytes(String text) {
        return text.getBytes(StandardCharsets.ISO_8859_1);
    }

    private static String text(byte[] block) {
        return block == null ? null : new String(block, StandardCharsets.ISO_8859_1);
    }

    @AfterEach
    void cleanUp() {
        Torvanel.removeHandler(ID);
        Torvanel.setPrintSink(null);
    }

    /**
     * The version the native side reads when it binds the class: the project's, as the top
     * CMakeLists.txt states it (the test's system property torvanel.projectVersion).
     */
    @Test
    void theClassCarriesTheProjectsVersion() throws ReflectiveOperationException {
        Field field = Torvanel.class.getDeclaredField("LIBRARY_VERSION");
        assertEquals(String.class, field.getType());
        assertEquals(true, Modifier.isStatic(field.getModifiers()));
        field.setAccessible(true);
        assertEquals(System.getProperty("torvanel.projectVersion"), field.get(null));
    }

    /** The public version is the one the native side checks, in the "1.0.4" form. */
    @Test
    void thePublicVersionIsTheProjectsVersion() throws ReflectiveOperationException {
        Field field = Torvanel.class.getField("VERSION");
        int modifiers = field.getModifiers();
        assertEquals(true, Modifier.isPublic(modifiers) && Modifier.isStatic(modifiers)
                && Modifier.isFinal(modifiers));
        assertEquals(System.getProperty("torvanel.projectVersion"), Torvanel.VERSION);
        assertEquals(true, Torvanel.VERSION.matches("[0-9]+\\.[0-9]+\\.[0-9]+"), Torvanel.VERSION);
    }

    @Test
    void handlerGetsDecodedValuesAndItsResultsAreEncoded() {
        List<Object> seen = new ArrayList<>();
        Torvanel.setHandler(ID, params -> {
            Collections.addAll(seen, params);
            return new Object[] {(Double) params[1] * 2, "got " + params[2], params[0], null};
        });
        byte[] result = Torvanel.luaCalling(ID, bytes("3#B1#N3*1.5#S3*a#b#"));
        assertEquals(List.of(true, 1.5, "a#b"), seen);
        assertEquals("4#N1*3#S7*got a#b#B1#S0*#", text(result));
    }

    @Test
    void rawHandlerBytesPassBothWaysUnchanged() {
        byte[] reply = bytes("malformed \0 \u00ff");
        List<byte[]> seen = new ArrayList<>();
        Torvanel.setRawHandler(ID, params -> {
            seen.add(params);
            return reply;
        });
        byte[] params = bytes("not a block either");
        assertSame(reply, Torvanel.luaCalling(ID, params));
        assertSame(params, seen.get(0));

        Torvanel.setRawHandler(ID, params2 -> null);
        assertNull(Torvanel.luaCalling(ID, bytes("0#")));
    }

    static Stream<Arguments> emptyResults() {
        return Stream.of(Arguments.of((Object) null), Arguments.of((Object) new Object[0]));
    }

    @ParameterizedTest
    @MethodSource("emptyResults")
    void noResultsAreSentAsZeroCount(Object[] results) {
        Torvanel.setHandler(ID, params -> results);
        assertEquals("0#", text(Torvanel.luaCalling(ID, bytes("0#"))));
    }

    static Stream<Arguments> failingHandlers() {
        Torvanel.Handler checked = params -> {
            throw new IOException("checked");
        };
        Torvanel.Handler unchecked = params -> {
            throw new IllegalStateException("unchecked");
        };
        Torvanel.Handler assertion = params -> {
            throw new AssertionError("assertion");
        };
        Torvanel.Handler linkage = params -> {
            throw new NoClassDefFoundError("linkage");
        };
        Torvanel.Handler unencodable = params -> new Object[] {new Object()};
        Torvanel.Handler nullPointer = params -> new Object[] {((String) null).length()};
        return Stream.of(
                Arguments.of(Named.of("checked exception", checked)),
                Arguments.of(Named.of("unchecked exception", unchecked)),
                Arguments.of(Named.of("assertion error", assertion)),
                Arguments.of(Named.of("linkage error", linkage)),
                Arguments.of(Named.of("unencodable result", unencodable)),
                Arguments.of(Named.of("null pointer", nullPointer)));
    }

    @ParameterizedTest
    @MethodSource("failingHandlers")
    void failingHandlerGivesNull(Torvanel.Handler handler) {
        Torvanel.setHandler(ID, handler);
        assertNull(Torvanel.luaCalling(ID, bytes("0#")));
    }

    @Test
    void failingRawHandlerGivesNull() {
        Torvanel.setRawHandler(ID, params -> {
            throw new Exception("raw");
        });
        assertNull(Torvanel.luaCalling(ID, bytes("0#")));
    }

    @Test
    void malformedParametersForAHandlerGiveNullWithoutCallingIt() {
        List<Object[]> calls = new ArrayList<>();
        Torvanel.setHandler(ID, params -> {
            calls.add(params);
            return null;
        });
        assertNull(Torvanel.luaCalling(ID, bytes("2#B1#")));
        assertNull(Torvanel.luaCalling(ID, null));
        assertEquals(0, calls.size());
    }

    @Test
    void fatalVmErrorsArePassedOn() {
        Torvanel.setHandler(ID, params -> {
            throw new StackOverflowError("deep");
        });
        assertThrows(StackOverflowError.class, () -> Torvanel.luaCalling(ID, bytes("0#")));
    }

    @Test
    void unknownOrNullIdGivesNull() {
        assertNull(Torvanel.luaCalling("dispatch.nobody", bytes("0#")));
        assertNull(Torvanel.luaCalling(null, bytes("0#")));
    }

    @Test
    void registrationReplacesAndRemoves() {
        Torvanel.setHandler(ID, params -> new Object[] {"typed"});
        assertEquals("1#S5*typed#", text(Torvanel.luaCalling(ID, bytes("0#"))));
        Torvanel.setRawHandler(ID, params -> bytes("1#S3*raw#"));
        assertEquals("1#S3*raw#", text(Torvanel.luaCalling(ID, bytes("0#"))));
        Torvanel.setHandler(ID, params -> new Object[] {"typed"});
        assertEquals("1#S5*typed#", text(Torvanel.luaCalling(ID, bytes("0#"))));

        Torvanel.setHandler(ID, null);
        assertNull(Torvanel.luaCalling(ID, bytes("0#")));
        Torvanel.setRawHandler(ID, params -> params);
        Torvanel.setRawHandler(ID, null);
        assertNull(Torvanel.luaCalling(ID, bytes("0#")));
        Torvanel.setRawHandler(ID, params -> params);
        Torvanel.removeHandler(ID);
        assertNull(Torvanel.luaCalling(ID, bytes("0#")));
    }

    @Test
    void printGoesToTheSinkAndPassesItsFailuresOn() {
        List<String> lines = new ArrayList<>();
        Torvanel.setPrintSink(lines::add);
        Torvanel.print("first");
        Torvanel.print("\u00e9 \0 second");
        assertEquals(List.of("first", "\u00e9 \0 second"), lines);

        Torvanel.setPrintSink(text -> {
            throw new IllegalStateException("broken sink");
        });
        IllegalStateException thrown =
                assertThrows(IllegalStateException.class, () -> Torvanel.print("not printed"));
        assertEquals("broken sink", thrown.getMessage());

        Torvanel.setPrintSink(null);
        Torvanel.print("torvanel default print sink");
        assertEquals(2, lines.size());
    }
}
