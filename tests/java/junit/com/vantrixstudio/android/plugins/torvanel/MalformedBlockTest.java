package com.vantrixstudio.android.plugins.torvanel;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.fail;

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

/**
 * One malformed block, one text: every reader of parameter blocks refuses it with the same
 * message, whichever path the block takes to Java. The paths: decode and decodeRaw, the
 * checked reader itself (the quick readers, tables included, refuse it without a text), a
 * typed handler's arguments, and the calls of callJava, call and request that carry it to a
 * typed handler or a Handler.
 */
class MalformedBlockTest {
    private static final String ID = "malformed.test";
    private static final long HANDLE = 5;

    private static byte[] bytes(String text) {
        return text.getBytes(StandardCharsets.ISO_8859_1);
    }

    private final List<Throwable> reports = new ArrayList<>();
    private final List<byte[]> failedReplies = new ArrayList<>();

    @BeforeEach
    void setUp() {
        Torvanel.setErrorListener((id, error) -> reports.add(error));
        Torvanel.replyChannel = new Torvanel.ReplyChannel() {
            @Override
            public boolean reply(long handle, boolean failed, byte[] block) {
                if (failed) {
                    failedReplies.add(block);
                }
                return true;
            }

            @Override
            public boolean isOpen(long handle) {
                return true;
            }
        };
    }

    @AfterEach
    void tearDown() {
        Torvanel.removeHandler(ID);
        Torvanel.setErrorListener(null);
        Torvanel.replyChannel = null;
        Torvanel.takeCallFailure();
    }

    /** Blocks and the text that refuses each, after "malformed parameter block: ". */
    static Stream<Arguments> refusals() {
        String deep = "1#" + "T1*0#".repeat(101) + "B1#";
        return Stream.of(
                // the head
                Arguments.of("", "head: the count is missing: expected a decimal digit, found"
                        + " the end of the block at byte offset 0"),
                Arguments.of("x#", "head: the count is missing: expected a decimal digit, found"
                        + " 'x' at byte offset 0"),
                Arguments.of("01#B1#", "head: the count has a leading zero at byte offset 0"),
                Arguments.of("99999999999#B1#", "head: the count is too large at byte offset 0"),
                Arguments.of("1", "head: expected '#' after the count, found the end of the"
                        + " block at byte offset 1"),
                Arguments.of("1*B1#", "head: expected '#' after the count, found '*' at byte"
                        + " offset 1"),
                Arguments.of("4#B1#", "head: the count 4 is more than 3 remaining bytes can hold"
                        + " at byte offset 0"),
                // the items
                Arguments.of("2#N3*1.5#", "item 2 of 2 is missing: the block ends at byte offset 9"),
                Arguments.of("2#S2*ab#B", "item 2 of 2: boolean value missing: the block ends at"
                        + " byte offset 9"),
                Arguments.of("2#S1*a#B1", "item 2 of 2: expected '#' closing the boolean, found"
                        + " the end of the block at byte offset 9"),
                Arguments.of("2#B1#B1*", "item 2 of 2: expected '#' closing the boolean, found"
                        + " '*' at byte offset 7"),
                Arguments.of("1#B2#", "item 1 of 1: boolean value must be '0' or '1', found '2' at"
                        + " byte offset 3"),
                Arguments.of("1#B\u0001#", "item 1 of 1: boolean value must be '0' or '1', found"
                        + " byte 0x01 at byte offset 3"),
                Arguments.of("1#N3*abc#", "item 1 of 1: \"abc\" is not a number at byte offset 5"),
                Arguments.of("1#N45*" + "x".repeat(44) + "\u00ff#", "item 1 of 1: \""
                        + "x".repeat(40) + "...\" is not a number at byte offset 6"),
                Arguments.of("1#N3*1.5x", "item 1 of 1: expected '#' closing the number, found"
                        + " 'x' at byte offset 8"),
                Arguments.of("2#B1#N1*1", "item 2 of 2: the number length 1 runs past the end of"
                        + " the block at byte offset 8"),
                Arguments.of("1#S2*abc#", "item 1 of 1: expected '#' closing the string, found"
                        + " 'c' at byte offset 7"),
                Arguments.of("1#S01*a#", "item 1 of 1: the string length has a leading zero at"
                        + " byte offset 3"),
                Arguments.of("1#S*#", "item 1 of 1: the string length is missing: expected a"
                        + " decimal digit, found '*' at byte offset 3"),
                Arguments.of("1#S1#a#", "item 1 of 1: expected '*' after the string length,"
                        + " found '#' at byte offset 4"),
                Arguments.of("1#S99999999999*a#", "item 1 of 1: the string length is too large at"
                        + " byte offset 3"),
                Arguments.of("1#Q1#", "item 1 of 1: unknown tag 'Q' (expected 'B', 'N', 'S' or"
                        + " 'T') at byte offset 2"),
                Arguments.of("1#\u00ff1#", "item 1 of 1: unknown tag byte 0xff (expected 'B', 'N',"
                        + " 'S' or 'T') at byte offset 2"),
                Arguments.of("1#B1#B", "1 byte(s) after the last item at byte offset 5"),
                // inside tables: the table itself, its keys, its values, deeper tables
                Arguments.of("1#T*0#B1#B1#", "item 1 of 1: the table: the sequence count is"
                        + " missing: expected a decimal digit, found '*' at byte offset 3"),
                Arguments.of("1#T01*0#B1#", "item 1 of 1: the table: the sequence count has a"
                        + " leading zero at byte offset 3"),
                Arguments.of("1#T1#B1#B1#", "item 1 of 1: the table: expected '*' after the"
                        + " sequence count, found '#' at byte offset 4"),
                Arguments.of("1#T1*0*B1#B1#", "item 1 of 1: the table: expected '#' after the pair"
                        + " count, found '*' at byte offset 6"),
                Arguments.of("1#T999*0#B1#", "item 1 of 1: the table: the counts 999 and 0 are more"
                        + " than the 3 bytes left for the table can hold at byte offset 2"),
                Arguments.of("1#T1*0#T0*1#B1#", "item 1 of 1: at [1]: the counts 0 and 1 are more"
                        + " than the 3 bytes left for the table can hold at byte offset 7"),
                Arguments.of("2#T1*0#B1#", "item 1 of 2: the table: the counts 1 and 0 are more"
                        + " than the 0 bytes left for the table can hold at byte offset 2"),
                Arguments.of("1#T0*1#T0*0#B1#", "item 1 of 1: the table: a key is a table at byte"
                        + " offset 7"),
                Arguments.of("1#T0*1#N3*nan#B1#", "item 1 of 1: the table: a key is NaN at byte"
                        + " offset 7"),
                Arguments.of("1#T0*1#Q1#B1#", "item 1 of 1: the table: unknown key tag 'Q'"
                        + " (expected 'B', 'N' or 'S') at byte offset 7"),
                Arguments.of("1#T1*1#S7*abcdefg#", "item 1 of 1: the table: a key is missing: the"
                        + " block ends at byte offset 18"),
                Arguments.of("1#T3*0#S3*abc#B1#", "item 1 of 1: at [3]: a value is missing: the"
                        + " block ends at byte offset 17"),
                Arguments.of("1#T1*0#Q1#", "item 1 of 1: at [1]: unknown tag 'Q' (expected 'B',"
                        + " 'N', 'S' or 'T') at byte offset 7"),
                Arguments.of("1#T0*1#S1*k#B2#", "item 1 of 1: at [\"k\"]: boolean value must be '0'"
                        + " or '1', found '2' at byte offset 13"),
                Arguments.of("1#T0*1#S2*\u00c3\u00a9#B2#", "item 1 of 1: at [\"\\xe9\"]: boolean"
                        + " value must be '0' or '1', found '2' at byte offset 14"),
                Arguments.of("1#T2*0#N1*1#N3*1.5x", "item 1 of 1: at [2]: expected '#' closing the"
                        + " number, found 'x' at byte offset 18"),
                Arguments.of("1#T1*0#S9*abc#", "item 1 of 1: at [1]: the string length 9 runs past"
                        + " the end of the block at byte offset 10"),
                Arguments.of("1#T1*0#S3*ab*B1#", "item 1 of 1: at [1]: expected '#' closing the"
                        + " string, found 'B' at byte offset 13"),
                Arguments.of("1#T1*0#N3*abc#", "item 1 of 1: at [1]: \"abc\" is not a number at"
                        + " byte offset 10"),
                Arguments.of("1#T0*2#B0#N1*1#N2*-1#T0*1#B1#N1*x#", "item 1 of 1: at [-1][true]:"
                        + " \"x\" is not a number at byte offset 32"),
                Arguments.of(deep, "item 1 of 1: at " + "[1]".repeat(53) + "...: the tables nest"
                        + " deeper than 100 levels at byte offset 502"),
                Arguments.of("1#T1*0#B1#B1#", "3 byte(s) after the last item at byte offset 10"));
    }

    /** What the reader of a path says of the block: its text, or null when it reads it. */
    private interface Path {
        String refusal(byte[] block) throws Exception;
    }

    private static String message(Runnable read) {
        IllegalArgumentException e = assertThrows(IllegalArgumentException.class, read::run);
        return e.getMessage();
    }

    private String typedArgs(byte[] block) {
        BlockArgs args = new BlockArgs();
        try {
            return message(() -> args.open(block));
        } finally {
            args.close();
        }
    }

    /** The text of the call's failure, without the exception's class, and the reported one. */
    private String callFailure(byte[] result) {
        assertNull(result);
        String failure = Torvanel.takeCallFailure();
        String prefix = IllegalArgumentException.class.getName() + ": ";
        assertEquals(prefix, failure.substring(0, prefix.length()), failure);
        assertEquals(failure, reportedText());
        return failure.substring(prefix.length());
    }

    private String reportedText() {
        assertEquals(1, reports.size(), "reports");
        Throwable reported = reports.remove(0);
        assertEquals(IllegalArgumentException.class, reported.getClass());
        return reported.toString();
    }

    private String requestFailure(byte[] block) {
        Torvanel.luaRequest(ID, block, HANDLE);
        assertEquals(1, failedReplies.size(), "failed replies");
        String text = (String) ParameterBlock.decode(failedReplies.remove(0))[0];
        String prefix = "Torvanel -> request(\"" + ID + "\") failed: "
                + IllegalArgumentException.class.getName() + ": ";
        assertEquals(prefix, text.substring(0, prefix.length()), text);
        assertEquals(text.substring(prefix.length() - IllegalArgumentException.class.getName()
                .length() - 2), reportedText());
        return text.substring(prefix.length());
    }

    @ParameterizedTest
    @MethodSource("refusals")
    void everyPathRefusesTheBlockWithTheSameText(String block, String refusal) throws Exception {
        String expected = "malformed parameter block: " + refusal;
        byte[] bytes = bytes(block);
        Torvanel.TypedHandler typed = (in, out) -> fail("the typed handler ran");
        Torvanel.Handler handler = params -> {
            throw new AssertionError("the handler ran");
        };
        Path[] paths = {
            b -> message(() -> ParameterBlock.decode(b)),
            b -> message(() -> ParameterBlock.decodeRaw(b)),
            b -> message(() -> BlockReader.readChecked(b, false)),
            b -> message(() -> BlockReader.readChecked(b, true)),
            this::typedArgs,
            b -> {
                Torvanel.setTypedHandler(ID, typed);
                return callFailure(Torvanel.luaCall(ID, b));
            },
            b -> {
                Torvanel.setTypedHandler(ID, typed);
                assertNull(Torvanel.luaCalling(ID, b));
                return reportedText().substring(
                        IllegalArgumentException.class.getName().length() + 2);
            },
            b -> {
                Torvanel.setTypedHandler(ID, typed);
                return requestFailure(b);
            },
            b -> {
                Torvanel.setHandler(ID, handler);
                return callFailure(Torvanel.luaCall(ID, b));
            },
            b -> {
                Torvanel.setHandler(ID, handler);
                return requestFailure(b);
            },
        };
        for (int p = 0; p < paths.length; p++) {
            assertEquals(expected, paths[p].refusal(bytes), "path " + p);
        }
        // The quick readers, the table items' one with them, refuse it without a text.
        assertNull(BlockReader.readWellFormed(bytes, false));
        assertNull(BlockReader.readWellFormed(bytes, true));
    }

    @Test
    void aNullBlockIsRefusedWithTheSameText() {
        assertEquals("parameter block is null", message(() -> ParameterBlock.decode(null)));
        assertEquals("parameter block is null", message(() -> ParameterBlock.decodeRaw(null)));
        assertEquals("parameter block is null", typedArgs(null));
    }

    /**
     * Two string keys of different bytes that decode to one String (bytes that are not UTF-8
     * each become U+FFFD): a well-formed block that decode cannot make one Map of. Its refusal
     * shows both keys' bytes and is not a malformed block's; a typed handler reads each pair.
     */
    @Test
    void keysOfDifferentBytesThatDecodeToOneStringAreRefusedAsSuch() {
        byte[] block = new byte[] {'1', '#', 'T', '0', '*', '2', '#', 'S', '1', '*', (byte) 0xff,
                '#', 'N', '1', '*', '1', '#', 'S', '1', '*', (byte) 0xfe, '#', 'N', '1', '*', '2',
                '#'};
        String expected = "parameter block: item 1 of 1: the table: the string keys \"\\xff\" and"
                + " \"\\xfe\" are different bytes that decode to one Java string, \"\\xfffd\", at"
                + " byte offset 17";
        assertEquals(expected, message(() -> ParameterBlock.decode(block)));
        assertEquals(expected, message(() -> ParameterBlock.decodeRaw(block)));
        // Deeper, with printable bytes beside the others.
        byte[] nested = new byte[] {'1', '#', 'T', '1', '*', '0', '#', 'T', '0', '*', '2', '#',
                'S', '2', '*', 'a', (byte) 0xc3, '#', 'B', '1', '#', 'S', '2', '*', 'a', (byte) 0x80,
                '#', 'B', '0', '#'};
        assertEquals("parameter block: item 1 of 1: at [1]: the string keys \"a\\xc3\" and"
                + " \"a\\x80\" are different bytes that decode to one Java string, \"a\\xfffd\", at"
                + " byte offset 21", message(() -> ParameterBlock.decode(nested)));
        BlockArgs args = new BlockArgs();
        try {
            args.open(block);
            assertEquals(2, args.table(0).keys().count());
        } finally {
            args.close();
        }
    }

    /** A key twice in one table: decode refuses it, a typed handler reads each pair. */
    @Test
    void aKeyTwiceIsRefusedByDecodeOnly() {
        byte[] block = bytes("2#T0*2#S1*a#B1#S1*a#B0#B1x");
        String expected = "malformed parameter block: item 1 of 2: the table: duplicate key \"a\""
                + " at byte offset 15";
        assertEquals(expected, message(() -> ParameterBlock.decode(block)));
        assertEquals(expected, message(() -> ParameterBlock.decodeRaw(block)));
        // Malformed further on: the typed handler names what it refuses, not the key.
        assertEquals("malformed parameter block: item 2 of 2: expected '#' closing the boolean,"
                + " found 'x' at byte offset 25", typedArgs(block));
        BlockArgs args = new BlockArgs();
        try {
            args.open(bytes("1#T0*2#S1*a#B1#S1*a#B0#"));
            assertEquals(2, args.table(0).keys().count());
        } finally {
            args.close();
        }
    }
}
