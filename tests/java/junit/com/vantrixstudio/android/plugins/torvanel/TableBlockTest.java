package com.vantrixstudio.android.plugins.torvanel;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertInstanceOf;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.HashMap;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Random;
import java.util.concurrent.CopyOnWriteArrayList;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** The table item of the parameter block: Java's lists, arrays and maps both ways. */
class TableBlockTest {
    private static byte[] bytes(String text) {
        return text.getBytes(StandardCharsets.ISO_8859_1);
    }

    private static String text(byte[] block) {
        return new String(block, StandardCharsets.ISO_8859_1);
    }

    /** A map with its entries in the given order: key, value, key, value, ... */
    private static Map<Object, Object> ordered(Object... pairs) {
        Map<Object, Object> map = new LinkedHashMap<>();
        for (int i = 0; i < pairs.length; i += 2) {
            map.put(pairs[i], pairs[i + 1]);
        }
        return map;
    }

    /** A list nested the given number of levels deep (1: a list of one boolean). */
    private static Object nested(int levels) {
        Object value = true;
        for (int i = 0; i < levels; i++) {
            value = new ArrayList<>(List.of(value));
        }
        return value;
    }

    /** The block of the given number of nested one-value sequences around "B1#". */
    private static byte[] nestedBlock(int levels) {
        byte[] block = new byte[2 + 5 * levels + 3];
        System.arraycopy(bytes("1#"), 0, block, 0, 2);
        for (int i = 0; i < levels; i++) {
            System.arraycopy(bytes("T1*0#"), 0, block, 2 + 5 * i, 5);
        }
        System.arraycopy(bytes("B1#"), 0, block, 2 + 5 * levels, 3);
        return block;
    }

    // ---- writing ----

    static Stream<Arguments> encodedTables() {
        List<Object> shared = List.of(1);
        Object[] withNull = {"x", null};
        return Stream.of(
                Arguments.of("a list", new Object[] {List.of(1.0, 2.0)}, "1#T2*0#N1*1#N1*2#"),
                Arguments.of("a map", new Object[] {Map.of("a", true)}, "1#T0*1#S1*a#B1#"),
                Arguments.of("empty list and map", new Object[] {List.of(), Map.of()},
                        "2#T0*0#T0*0#"),
                Arguments.of("an array, null as the empty string", new Object[] {withNull},
                        "1#T2*0#S1*x#S0*#"),
                Arguments.of("a String[] and a byte[] inside",
                        new Object[] {new String[] {"a#b"}, List.of(new byte[] {0, (byte) 0xff})},
                        "2#T1*0#S3*a#b#T1*0#S2*\0\u00ff#"),
                Arguments.of("null values leave their keys out",
                        new Object[] {ordered("a", 1, "b", null, "c", 2)},
                        "1#T0*2#S1*a#N1*1#S1*c#N1*2#"),
                Arguments.of("keys of every kind",
                        new Object[] {ordered(1, "i", -0.0, "z", 2.5f, "f", true, false,
                                9007199254740993L, "long", "1", "s")},
                        "1#T0*6#N1*1#S1*i#N1*0#S1*z#N3*2.5#S1*f#B1#B0#N20*9.007199254740992E15#"
                                + "S4*long#S1*1#S1*s#"),
                Arguments.of("nested", new Object[] {List.of(ordered("k", List.of(1, "v")))},
                        "1#T1*0#T0*1#S1*k#T2*0#N1*1#S1*v#"),
                Arguments.of("the same list twice side by side",
                        new Object[] {List.of(shared, shared)}, "1#T2*0#T1*0#N1*1#T1*0#N1*1#"),
                Arguments.of("tables among plain values",
                        new Object[] {1, List.of("\u00e9"), null, 0.5},
                        "4#N1*1#T1*0#S2*\u00c3\u00a9#S0*#N3*0.5#"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("encodedTables")
    void encodeWritesTheTableItem(String name, Object[] values, String expected) {
        assertEquals(expected, text(ParameterBlock.encode(values)));
    }

    @Test
    void itemsInsideTablesAreTheBytesOfThePlainItems() {
        Object[] values = {0.1, 1e300, -0.0, Double.NaN, Double.NEGATIVE_INFINITY, 1735000000123L,
            1.0 / 3, 0.00001, "\u00e9\ud800", new StringBuilder("sb"), new byte[] {'#'}, null, true};
        String plain = text(ParameterBlock.encode(values));
        String items = plain.substring(plain.indexOf('#') + 1);
        assertEquals("1#T" + values.length + "*0#" + items,
                text(ParameterBlock.encode((Object) values)));
        assertEquals("1#T" + values.length + "*0#" + items,
                text(ParameterBlock.encode(Arrays.asList(values))));
    }

    @Test
    void aHundredLevelsAreWrittenAndReadBack() {
        byte[] block = ParameterBlock.encode(nested(100));
        assertArrayEquals(nestedBlock(100), block);
        Object value = ParameterBlock.decode(block)[0];
        for (int level = 0; level < 100; level++) {
            value = assertInstanceOf(ArrayList.class, value).get(0);
        }
        assertEquals(true, value);
    }

    @Test
    void aListChangedByAnotherThreadStillGivesAWellFormedBlock() throws Exception {
        List<Object> list = new CopyOnWriteArrayList<>();
        Thread writer = new Thread(() -> {
            for (int i = 0; i < 20000; i++) {
                list.add(i);
                if (list.size() > 50) {
                    list.clear();
                }
            }
        });
        writer.start();
        while (writer.isAlive()) {
            Object[] decoded = ParameterBlock.decode(ParameterBlock.encode(list, ordered("l", list)));
            assertEquals(2, decoded.length);
        }
        writer.join();
    }

    // ---- writing: what is refused ----

    static Stream<Arguments> unwritableTables() {
        List<Object> selfList = new ArrayList<>();
        selfList.add(selfList);
        Object[] selfArray = new Object[1];
        selfArray[0] = selfArray;
        Map<Object, Object> top = new HashMap<>();
        top.put("items", new ArrayList<>(Arrays.asList(1, 2, top)));
        Map<Object, Object> deepInner = new HashMap<>();
        List<Object> deepCycle = List.of(List.of(deepInner));
        deepInner.put("back", deepCycle);
        String longKey = "k".repeat(50);
        Map<Object, Object> nullKey = new HashMap<>();
        nullKey.put(null, 1);
        return Stream.of(
                Arguments.of(new Object[] {selfList}, "parameter 0: the list at [1] contains itself"),
                Arguments.of(new Object[] {selfArray}, "parameter 0: the array at [1] contains itself"),
                Arguments.of(new Object[] {"x", top},
                        "parameter 1: the map at [\"items\"][3] contains itself"),
                Arguments.of(new Object[] {deepCycle},
                        "parameter 0: the list at [1][1][\"back\"] contains itself"),
                Arguments.of(new Object[] {List.of(1, ordered("a", List.of(2, new Object())))},
                        "parameter 0: the value at [2][\"a\"][2] has the unsupported type"
                                + " java.lang.Object (accepted: Boolean, Number, CharSequence,"
                                + " byte[], List, Object[], Map and null)"),
                Arguments.of(new Object[] {List.of(new char[] {'a'})},
                        "parameter 0: the value at [1] has the unsupported type [C (accepted:"
                                + " Boolean, Number, CharSequence, byte[], List, Object[], Map"
                                + " and null)"),
                Arguments.of(new Object[] {nullKey}, "parameter 0: the map has a null key"),
                Arguments.of(new Object[] {List.of(ordered(new ArrayList<>(), 1))},
                        "parameter 0: the map at [1] has a key of the unsupported type"
                                + " java.util.ArrayList (accepted: String, Number and Boolean)"),
                Arguments.of(new Object[] {ordered(longKey, ordered(Double.NaN, 1))},
                        "parameter 0: the map at [\"" + "k".repeat(40) + "...\"] has a NaN key"
                                + " (NaN)"),
                Arguments.of(new Object[] {ordered(1, "a", 1.0, "b")},
                        "parameter 0: the map has the keys 1 and 1.0, which are one Lua key"),
                Arguments.of(new Object[] {ordered(0.0, "a", -0.0, "b")},
                        "parameter 0: the map has the keys 0.0 and -0.0, which are one Lua key"),
                Arguments.of(new Object[] {ordered(9007199254740992L, "a", 9007199254740993L, "b")},
                        "parameter 0: the map has the keys 9007199254740992 and 9007199254740993,"
                                + " which are one Lua key"),
                Arguments.of(new Object[] {ordered(true, ordered(2.5, ordered("x", ordered(
                        1, "a", 1L, "b"))))},
                        "parameter 0: the map at [true][2.5][\"x\"] has the keys 1 and 1, which"
                                + " are one Lua key"));
    }

    @ParameterizedTest
    @MethodSource("unwritableTables")
    void encodeRefusesWhatLuaCannotHoldSayingWhatAndWhere(Object[] values, String message) {
        IllegalArgumentException e = assertThrows(IllegalArgumentException.class,
                () -> ParameterBlock.encode(values));
        assertEquals(message, e.getMessage());
    }

    @Test
    void moreThanAHundredLevelsAreRefusedWithAShortenedPath() {
        IllegalArgumentException e = assertThrows(IllegalArgumentException.class,
                () -> ParameterBlock.encode(nested(101)));
        String prefix = "parameter 0: the tables nest deeper than 100 levels at ";
        assertTrue(e.getMessage().startsWith(prefix + "[1][1][1]"), e.getMessage());
        assertTrue(e.getMessage().endsWith("..."), e.getMessage());
        assertTrue(e.getMessage().length() <= prefix.length() + 163, e.getMessage());
    }

    /**
     * Arrays of int, long, double, float, short and boolean are sequences, as the same values
     * in an Object[] are, at the top level and nested; a byte[] stays a string.
     */
    @Test
    void arraysOfPrimitivesAreSequences() {
        Object[][] cases = {
            {new int[] {1, -2, Integer.MAX_VALUE, Integer.MIN_VALUE},
                new Object[] {1, -2, Integer.MAX_VALUE, Integer.MIN_VALUE}},
            {new long[] {0, 1L << 53, (1L << 53) + 1, Long.MIN_VALUE},
                new Object[] {0L, 1L << 53, (1L << 53) + 1, Long.MIN_VALUE}},
            {new double[] {0.1, -0.0, Double.NaN, Double.POSITIVE_INFINITY, 1e300},
                new Object[] {0.1, -0.0, Double.NaN, Double.POSITIVE_INFINITY, 1e300}},
            {new float[] {1.5f, 0.1f, -3f}, new Object[] {1.5f, 0.1f, -3f}},
            {new short[] {7, Short.MIN_VALUE}, new Object[] {(short) 7, Short.MIN_VALUE}},
            {new boolean[] {true, false}, new Object[] {true, false}},
            {new int[0], new Object[0]},
        };
        for (Object[] c : cases) {
            Object array = c[0];
            Object[] boxed = (Object[]) c[1];
            String name = array.getClass().getSimpleName();
            assertEquals(text(ParameterBlock.encode(new Object[] {boxed})),
                    text(ParameterBlock.encode(new Object[] {array})), name);
            assertEquals(text(ParameterBlock.encode(List.of(List.of(boxed)), "x")),
                    text(ParameterBlock.encode(List.of(array), "x")), name + " nested");
            Map<Object, Object> map = new HashMap<>();
            map.put("a", array);
            assertEquals(text(ParameterBlock.encode(Map.of("a", List.of(boxed)))),
                    text(ParameterBlock.encode(map)), name + " in a map");
        }
        assertEquals("1#T3*0#N1*1#N1*2#N1*3#", text(ParameterBlock.encode(new int[] {1, 2, 3})));
        assertEquals("1#T2*0#B1#B0#", text(ParameterBlock.encode(new boolean[] {true, false})));
        assertEquals("1#S2*ab#", text(ParameterBlock.encode(new byte[] {'a', 'b'})));
        assertEquals(Arrays.asList(List.of(1.0, 2.5)),
                Arrays.asList(ParameterBlock.decode(ParameterBlock.encode(new double[] {1, 2.5}))));
    }

    @Test
    void callJavaResultsCarryNoTables() {
        for (Object table : new Object[] {List.of(1), new Object[] {1}, Map.of("a", 1),
                new int[] {1}, new boolean[] {true}}) {
            IllegalArgumentException e = assertThrows(IllegalArgumentException.class,
                    () -> BlockWriter.write(new Object[] {true, table}, false));
            assertEquals("parameter 1 is a table (" + table.getClass().getName()
                    + "), which callJava does not carry (torvanel.call does)", e.getMessage());
        }
        assertEquals("2#B1#S1*x#", text(BlockWriter.write(new Object[] {true, "x"}, false)));
    }

    // ---- reading ----

    static Stream<Arguments> decodedTables() {
        Map<Object, Object> mixed = new HashMap<>();
        mixed.put(1.0, "a");
        mixed.put(2.0, "b");
        mixed.put("k", true);
        Map<Object, Object> keys = new HashMap<>();
        keys.put(0.0, "zero");
        keys.put(true, 1.5);
        keys.put("\u00e9", List.of("x"));
        return Stream.of(
                Arguments.of("1#T2*0#N1*1#N1*2#", List.of(1.0, 2.0)),
                Arguments.of("1#T0*1#S1*a#B1#", Map.of("a", true)),
                Arguments.of("1#T0*0#", new HashMap<>()),
                Arguments.of("1#T2*1#S1*a#S1*b#S1*k#B1#", mixed),
                Arguments.of("1#T0*3#N2*-0#S4*zero#B1#N3*1.5#S2*\u00c3\u00a9#T1*0#S1*x#", keys),
                Arguments.of("1#T1*0#T1*0#T0*0#", List.of(List.of(new HashMap<>()))),
                Arguments.of("1#T0*2#N1*1#S1*a#N1*2#S1*b#", Map.of(1.0, "a", 2.0, "b")));
    }

    @ParameterizedTest
    @MethodSource("decodedTables")
    void decodeGivesArrayListsAndHashMaps(String block, Object expected) {
        Object[] values = ParameterBlock.decode(bytes(block));
        assertEquals(1, values.length);
        assertEquals(expected, values[0]);
        assertEquals(expected instanceof List ? ArrayList.class : HashMap.class,
                values[0].getClass());
    }

    @Test
    void decodeRawGivesStringValuesAsBytesInsideTablesAndKeepsKeysAsStrings() {
        Object[] values = ParameterBlock.decodeRaw(bytes("2#T1*1#S1*\u00ff#S1*k#S2*\0##S1*s#"));
        Map<?, ?> map = assertInstanceOf(HashMap.class, values[0]);
        assertArrayEquals(new byte[] {(byte) 0xff}, (byte[]) map.get(1.0));
        assertArrayEquals(new byte[] {0, '#'}, (byte[]) map.get("k"));
        assertArrayEquals(bytes("s"), (byte[]) values[1]);
    }

    @Test
    void valuesRoundTripExactlyThroughNestedTables() {
        Random random = new Random(20261226L);
        List<Object> numbers = new ArrayList<>();
        Map<Object, Object> keyed = new HashMap<>();
        for (int i = 0; i < 2000; i++) {
            double value = Double.longBitsToDouble(random.nextLong());
            if (value != value) {
                continue;
            }
            numbers.add(value);
            keyed.put(value == 0 ? 0.0 : value, "n" + i);
        }
        List<Object> strings = List.of("", "a#b*c", "\u00e9\u65e5\ud83d\ude00", "\0");
        Map<Object, Object> value = Map.of("numbers", numbers, "keyed", keyed, "strings", strings,
                "flags", List.of(true, false));
        Object[] decoded = ParameterBlock.decode(ParameterBlock.encode(value, numbers.toArray()));
        assertEquals(value, decoded[0]);
        List<?> list = assertInstanceOf(ArrayList.class, decoded[1]);
        for (int i = 0; i < numbers.size(); i++) {
            assertEquals(Double.doubleToRawLongBits((Double) numbers.get(i)),
                    Double.doubleToRawLongBits((Double) list.get(i)), "number " + i);
        }
    }

    // ---- reading: what is rejected ----

    static Stream<Arguments> malformedTables() {
        return Stream.of(
                Arguments.of("1#T0*1#T0*0#B1#", "the table: a key is a table at byte offset 7"),
                Arguments.of("1#T0*1#N3*nan#B1#", "the table: a key is NaN at byte offset 7"),
                Arguments.of("1#T0*1#Q1#B1#",
                        "the table: unknown key tag 'Q' (expected 'B', 'N' or 'S') at byte offset 7"),
                Arguments.of("1#T0*2#S1*a#B1#S1*a#B0#",
                        "the table: duplicate key \"a\" at byte offset 15"),
                Arguments.of("1#T1*1#B1#N1*1#B0#", "the table: duplicate key 1 at byte offset 10"),
                Arguments.of("1#T0*2#N1*0#B1#N2*-0#B0#",
                        "the table: duplicate key 0 at byte offset 15"),
                Arguments.of("1#T1*0#T0*2#B0#N1*1#B0#B0#",
                        "at [1]: duplicate key false at byte offset 20"),
                Arguments.of("1#T999*0#B1#",
                        "the table: the counts 999 and 0 are more than the 3 bytes left for the"
                                + " table can hold at byte offset 2"),
                Arguments.of("1#T2147483647*2147483647#B1#",
                        "the table: the counts 2147483647 and 2147483647 are more than the 3"
                                + " bytes left for the table can hold at byte offset 2"),
                Arguments.of("2#T1*0#B1#",
                        "the table: the counts 1 and 0 are more than the 0 bytes left for the"
                                + " table can hold at byte offset 2"),
                Arguments.of("1#T1*0#T0*1#B1#",
                        "at [1]: the counts 0 and 1 are more than the 3 bytes left for the table"
                                + " can hold at byte offset 7"),
                Arguments.of("1#T01*0#B1#", "the table: the sequence count has a leading zero"
                        + " at byte offset 3"),
                Arguments.of("1#T1#B1#B1#", "the table: expected '*' after the sequence count,"
                        + " found '#' at byte offset 4"),
                Arguments.of("1#T1*0*B1#B1#", "the table: expected '#' after the pair count,"
                        + " found '*' at byte offset 6"),
                Arguments.of("1#T*0#B1#B1#", "the table: the sequence count is missing: expected a"
                        + " decimal digit, found '*' at byte offset 3"),
                Arguments.of("1#T1*0#Q1#", "at [1]: unknown tag 'Q' (expected 'B', 'N', 'S' or"
                        + " 'T') at byte offset 7"),
                Arguments.of("1#T0*1#S1*k#B2#", "at [\"k\"]: boolean value must be '0' or '1',"
                        + " found '2' at byte offset 13"),
                Arguments.of("1#T2*0#N1*1#N3*1.5x", "at [2]: expected '#' closing the number,"
                        + " found 'x' at byte offset 18"),
                Arguments.of("1#T1*0#S9*abc#", "at [1]: the string length 9 runs past the end of"
                        + " the block at byte offset 10"),
                Arguments.of("1#T1*0#N3*abc#", "at [1]: \"abc\" is not a number at byte offset 10"),
                Arguments.of("1#T1*0#B1#B1#", "3 byte(s) after the last item at byte offset 10"));
    }

    /**
     * The public readers and the checked reader throw the message; the quick reader throws it
     * too, or gives null (and leaves the message to the checked reader).
     */
    @ParameterizedTest
    @MethodSource("malformedTables")
    void malformedTablesAreRejectedSayingWhatWhereAndTheOffset(String block, String tail) {
        byte[] bytes = bytes(block);
        for (boolean raw : new boolean[] {false, true}) {
            for (int reader = 0; reader < 3; reader++) {
                int which = reader;
                Object[] values;
                try {
                    values = read(bytes, raw, which);
                } catch (IllegalArgumentException e) {
                    assertTrue(e.getMessage().startsWith("malformed parameter block: "),
                            e.getMessage());
                    assertTrue(e.getMessage().endsWith(tail), e.getMessage());
                    continue;
                }
                assertEquals(null, values, "reader " + which + " took " + block);
                assertEquals(1, which, "only the quick reader gives null");
            }
        }
    }

    /** Reader 0: the public entry; 1: the quick reader (null: rejected); 2: the checked one. */
    private static Object[] read(byte[] block, boolean raw, int reader) {
        if (reader == 0) {
            return raw ? ParameterBlock.decodeRaw(block) : ParameterBlock.decode(block);
        }
        if (reader == 1) {
            return BlockReader.readWellFormed(block, raw);
        }
        return BlockReader.readChecked(block, raw);
    }

    @Test
    void nestingBeyondAHundredLevelsIsRejectedWithoutDeepRecursion() {
        for (int levels : new int[] {101, 1000, 1_000_000}) {
            byte[] block = nestedBlock(levels);
            IllegalArgumentException e = assertThrows(IllegalArgumentException.class,
                    () -> ParameterBlock.decode(block));
            assertTrue(e.getMessage().contains(
                    ": the tables nest deeper than 100 levels at byte offset " + (2 + 5 * 100)),
                    e.getMessage());
            assertTrue(e.getMessage().startsWith(
                    "malformed parameter block: item 1 of 1: at [1][1][1]"), e.getMessage());
        }
        Object value = ParameterBlock.decode(nestedBlock(100))[0];
        assertInstanceOf(ArrayList.class, value);
    }

    @Test
    void countsAreCheckedAgainstTheBytesBeforeAnythingIsAllocated() {
        // Ten nested tables each claiming a third of a 3 MB block: allocating by the counts
        // would take ten times the block; the counts are checked against the bytes the enclosing tables
        // leave, so the second table is already refused.
        int claim = 1_000_000;
        StringBuilder head = new StringBuilder("1#");
        for (int i = 0; i < 10; i++) {
            head.append("T").append(claim).append("*0#");
        }
        byte[] block = new byte[head.length() + 3 * claim];
        System.arraycopy(bytes(head.toString()), 0, block, 0, head.length());
        for (int at = head.length(); at < block.length; at += 3) {
            block[at] = 'B';
            block[at + 1] = '1';
            block[at + 2] = '#';
        }
        IllegalArgumentException e = assertThrows(IllegalArgumentException.class,
                () -> ParameterBlock.decode(block));
        assertTrue(e.getMessage().contains("at [1]: the counts " + claim + " and 0 are more than"),
                e.getMessage());
    }

    /**
     * Every cut and every one-byte change of blocks with tables is read or rejected with an
     * IllegalArgumentException, nothing else, and the quick and the checked reader agree.
     */
    @Test
    void truncatedAndMutatedTablesAreReadOrRejectedAlikeByBothReaders() {
        byte[][] valid = {
            bytes("1#T2*0#N1*1#N1*2#"),
            bytes("2#T2*1#S1*a#T0*0#S1*k#B1#N3*1.5#"),
            ParameterBlock.encode(List.of(ordered("k", List.of(1, "v"), 2, false)), "x"),
            nestedBlock(3),
        };
        byte[] replacements = bytes("01239#*BNST-.\0\u00ff");
        List<byte[]> blocks = new ArrayList<>();
        for (byte[] block : valid) {
            blocks.add(block);
            for (int cut = 0; cut < block.length; cut++) {
                blocks.add(Arrays.copyOf(block, cut));
            }
            for (int at = 0; at < block.length; at++) {
                for (byte replacement : replacements) {
                    byte[] mutated = block.clone();
                    mutated[at] = replacement;
                    blocks.add(mutated);
                }
            }
        }
        for (byte[] block : blocks) {
            for (boolean raw : new boolean[] {false, true}) {
                Object[] quick = readOrNull(block, raw, 1);
                Object[] checked = readOrNull(block, raw, 2);
                if (quick == null || checked == null) {
                    assertEquals(checked == null, quick == null,
                            () -> "one reader only takes " + text(block));
                } else if (!raw) {
                    assertEquals(Arrays.asList(checked), Arrays.asList(quick),
                            () -> "the readers differ on " + text(block));
                }
            }
        }
        for (int cut = 0; cut < valid[1].length; cut++) {
            assertTrue(readOrNull(Arrays.copyOf(valid[1], cut), false, 0) == null);
        }
    }

    private static Object[] readOrNull(byte[] block, boolean raw, int reader) {
        try {
            return read(block, raw, reader);
        } catch (IllegalArgumentException rejected) {
            return null;
        } catch (RuntimeException | StackOverflowError e) {
            fail("block " + text(block) + " threw " + e);
            return null;
        }
    }

    @Test
    void plainBlocksAreTheSameAsWithoutTables() {
        Object[] plain = {true, 1.5, "abc", null, new byte[] {1}, 42L};
        assertArrayEquals(BlockWriter.write(plain, false), ParameterBlock.encode(plain));
        assertEquals("6#B1#N3*1.5#S3*abc#S0*#S1*\u0001#N2*42#", text(ParameterBlock.encode(plain)));
        assertEquals(Collections.emptyList(), Arrays.asList(ParameterBlock.decode(bytes("0#"))));
    }
}
