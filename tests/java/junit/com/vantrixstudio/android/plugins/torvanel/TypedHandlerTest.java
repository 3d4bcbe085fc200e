package com.vantrixstudio.android.plugins.torvanel;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotSame;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import java.io.IOException;
import java.lang.management.ManagementFactory;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.HashMap;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Named;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * Typed handlers: their arguments read in place (the same values as ParameterBlock.decode),
 * their results written in place (the same bytes as ParameterBlock.encode), the refusals of
 * both, the calls of callJava, call and request, the reuse of the arguments and results from
 * call to call, and what a call allocates.
 */
class TypedHandlerTest {
    private static final String ID = "typed.test";
    private static final String INNER = "typed.inner";
    private static final long HANDLE = 9;

    private static byte[] bytes(String text) {
        return text.getBytes(StandardCharsets.ISO_8859_1);
    }

    private static String text(byte[] block) {
        return block == null ? null : new String(block, StandardCharsets.ISO_8859_1);
    }

    private final List<Object[]> reports = new ArrayList<>();
    private final List<String> replies = new ArrayList<>();

    @BeforeEach
    void setUp() {
        Torvanel.setErrorListener((id, error) -> reports.add(new Object[] {id, error}));
        Torvanel.replyChannel = new Torvanel.ReplyChannel() {
            @Override
            public boolean reply(long handle, boolean failed, byte[] block) {
                replies.add(handle + (failed ? " failed " : " sent ") + text(block));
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
        Torvanel.removeHandler(INNER);
        Torvanel.setErrorListener(null);
        Torvanel.replyChannel = null;
        Torvanel.takeCallFailure();
    }

    // ---- the values of an Args, in the form decode gives them ----

    /** Item i as decode gives it, strings as string(i), or as "b:" and bytes(i) when raw. */
    private static Object value(Torvanel.Args args, int i, boolean raw) {
        switch (args.type(i)) {
            case Torvanel.Args.BOOLEAN:
                return args.bool(i);
            case Torvanel.Args.NUMBER:
                return args.number(i);
            case Torvanel.Args.STRING:
                return raw ? "b:" + text(args.bytes(i)) : args.string(i);
            case Torvanel.Args.TABLE:
                return table(args.table(i), raw);
            default:
                throw new AssertionError("type " + args.type(i));
        }
    }

    private static Object table(Torvanel.Args table, boolean raw) {
        Torvanel.Args keys = table.keys();
        Torvanel.Args values = table.values();
        assertEquals(keys.count(), values.count(), "keys and values");
        if (keys.count() == 0 && table.count() > 0) {
            List<Object> list = new ArrayList<>();
            for (int i = 0; i < table.count(); i++) {
                list.add(value(table, i, raw));
            }
            return list;
        }
        Map<Object, Object> map = new HashMap<>();
        for (int i = 0; i < table.count(); i++) {
            map.put((double) (i + 1), value(table, i, raw));
        }
        for (int p = 0; p < keys.count(); p++) {
            assertTrue(keys.type(p) != Torvanel.Args.TABLE, "a key is no table");
            map.put(value(keys, p, false), value(values, p, raw));
        }
        return map;
    }

    private static List<Object> values(Torvanel.Args args, boolean raw) {
        List<Object> all = new ArrayList<>();
        for (int i = 0; i < args.count(); i++) {
            all.add(value(args, i, raw));
        }
        return all;
    }

    /** decodeRaw's values with each byte[] as "b:" and its bytes, deeply. */
    private static Object rawForm(Object value) {
        if (value instanceof byte[]) {
            return "b:" + text((byte[]) value);
        }
        if (value instanceof List) {
            List<Object> list = new ArrayList<>();
            for (Object element : (List<?>) value) {
                list.add(rawForm(element));
            }
            return list;
        }
        if (value instanceof Map) {
            Map<Object, Object> map = new HashMap<>();
            for (Map.Entry<?, ?> entry : ((Map<?, ?>) value).entrySet()) {
                map.put(entry.getKey(), rawForm(entry.getValue()));
            }
            return map;
        }
        return value;
    }

    /** The values of the block read by an Args, as they are and raw, as decode reads them. */
    private static void assertReadAsDecodeReads(byte[] block) {
        BlockArgs args = new BlockArgs();
        args.open(block);
        try {
            assertEquals(Arrays.asList(ParameterBlock.decode(block)), values(args, false),
                    "values of " + text(block));
            assertEquals(rawForm(Arrays.asList(ParameterBlock.decodeRaw(block))),
                    values(args, true), "raw values of " + text(block));
        } finally {
            args.close();
        }
    }

    private static Map<Object, Object> map(Object... keysAndValues) {
        Map<Object, Object> map = new LinkedHashMap<>();
        for (int i = 0; i < keysAndValues.length; i += 2) {
            map.put(keysAndValues[i], keysAndValues[i + 1]);
        }
        return map;
    }

    private static Object nested(int levels, Object bottom) {
        Object value = bottom;
        for (int i = 0; i < levels; i++) {
            value = Collections.singletonList(value);
        }
        return value;
    }

    static Stream<Arguments> readableBlocks() {
        byte[] notUtf8 = {'a', (byte) 0x80, (byte) 0xff, (byte) 0xc3, '#', '*', 0, (byte) 0xe2,
            (byte) 0x82};
        Object[][] encoded = {
            {},
            {true, false, 0, -0.0, 1.5, -7.25, 0.1, 1.0 / 3, 1e300, Double.MIN_VALUE,
                Double.NaN, Double.POSITIVE_INFINITY, Double.NEGATIVE_INFINITY, 1L << 53},
            {"", "plain", "\u00e9\u20ac\ud83d\ude00", notUtf8, null, new byte[0]},
            {Arrays.asList(1, "two", true), map("a", 1, 2.5, "x", true, false, -0.0, notUtf8)},
            {map("items", Arrays.asList(map("id", 7, "tags", new Object[] {"rare", "blue"}),
                    Collections.emptyList()), "count", 1), Collections.emptyMap(), "after"},
            {nested(100, "bottom")},
        };
        List<Arguments> cases = new ArrayList<>();
        for (Object[] values : encoded) {
            cases.add(Arguments.of(text(ParameterBlock.encode(values))));
        }
        // The native writer's forms, tables with a sequence and pairs, keys of each kind.
        String[] written = {
            "5#N19*0.33333333333333331#N6*1e+300#N3*inf#N4*-nan#N2*-0#",
            "4#N23*1.7976931348623157e+308#N6*-1e-05#N13*1735000000123#N4*-inf#",
            "1#T2*3#N1*1#S1*x#S1*k#B1#N3*1.5#T1*0#N4*-nan#B0#S3*a\0b#",
            "2#T0*2#N2*-0#S4*zero#N3*inf#T0*0#S0*#",
            "1#T1*0#T1*0#T0*1#S1*\u00ff#T3*0#B1#N1*2#S2*\u00c3\u00a9#",
        };
        for (String block : written) {
            cases.add(Arguments.of(block));
        }
        return cases.stream();
    }

    @ParameterizedTest
    @MethodSource("readableBlocks")
    void argsReadWhatDecodeReads(String block) {
        assertReadAsDecodeReads(bytes(block));
    }

    @Test
    void tableViewsAreTheSameForOneItemAndKeysHaveNoPairs() {
        BlockArgs args = new BlockArgs();
        args.open(bytes("2#T2*1#T0*0#N1*5#S1*k#T1*0#B1#N1*3#"));
        try {
            assertEquals(0, args.keys().count());
            assertEquals(0, args.values().count());
            Torvanel.Args outer = args.table(0);
            assertSame(outer, args.table(0));
            assertEquals(2, outer.count());
            assertEquals(1, outer.keys().count());
            assertEquals("k", outer.keys().string(0));
            Torvanel.Args inner = outer.values().table(0);
            assertSame(inner, outer.values().table(0));
            assertNotSame(outer, inner);
            assertTrue(inner.bool(0));
            assertEquals(0, outer.table(0).count());
            assertEquals(0, outer.keys().keys().count());
            assertEquals(0, outer.values().values().count());
            assertEquals(3.0, args.number(1));
        } finally {
            args.close();
        }
    }

    // ---- refusals of the arguments ----

    private interface Read {
        Object from(Torvanel.Args args);
    }

    static Stream<Arguments> refusedReads() {
        // "2#S1*x#T1*1#N1*1#S1*k#T0*0#": the string "x", then the table {1, k = {}}.
        return Stream.of(
                refusal("number of a string", a -> a.number(0), IllegalArgumentException.class,
                        "argument 1 is a string, not a number"),
                refusal("boolean of a table", a -> a.bool(1), IllegalArgumentException.class,
                        "argument 2 is a table, not a boolean"),
                refusal("table of a string", a -> a.table(0), IllegalArgumentException.class,
                        "argument 1 is a string, not a table"),
                refusal("string of a sequence number", a -> a.table(1).string(0),
                        IllegalArgumentException.class,
                        "sequence value 1 is a number, not a string"),
                refusal("bytes of a pair's table", a -> a.table(1).values().bytes(0),
                        IllegalArgumentException.class, "value 1 is a table, not a string"),
                refusal("table of a key", a -> a.table(1).keys().table(0),
                        IllegalArgumentException.class, "key 1 is a string, not a table"),
                refusal("index past the end", a -> a.type(2), IndexOutOfBoundsException.class,
                        "index 2 is out of range: there are 2 arguments (indices from 0)"),
                refusal("negative index", a -> a.string(-1), IndexOutOfBoundsException.class,
                        "index -1 is out of range: there are 2 arguments (indices from 0)"),
                refusal("past the sequence", a -> a.table(1).number(1),
                        IndexOutOfBoundsException.class,
                        "index 1 is out of range: there is 1 sequence value (indices from 0)"),
                refusal("the parameters have no pairs", a -> a.keys().bool(0),
                        IndexOutOfBoundsException.class,
                        "index 0 is out of range: there are 0 keys (indices from 0)"));
    }

    private static Arguments refusal(String name, Read read, Class<? extends Exception> type,
            String message) {
        return Arguments.of(Named.of(name, read), type, message);
    }

    @ParameterizedTest
    @MethodSource("refusedReads")
    void wrongKindsAndIndicesAreRefused(Read read, Class<? extends Exception> type,
            String message) {
        BlockArgs args = new BlockArgs();
        args.open(bytes("2#S1*x#T1*1#N1*1#S1*k#T0*0#"));
        try {
            Exception thrown = assertThrows(type, () -> read.from(args));
            assertEquals(message, thrown.getMessage());
            // The args still read after the refusal.
            assertEquals("x", args.string(0));
        } finally {
            args.close();
        }
    }

    static Stream<String> malformedBlocks() {
        return Stream.of("", "#", "x#", "01#B1#", "1#", "1", "1#B1", "1#B2#", "1#B1*", "2#B1#",
                "1#B1#B1#", "1#N1*x#", "1#N0*#", "1#N2*1", "1#N9*1#", "1#S3*ab#",
                "1#S-1*#", "1#S01*a#", "1#S99999999999*a#", "1#X1*a#", "1#T1*0#", "1#T0*1#B1#",
                "1#T0*1#T0*0#B1#", "1#T0*1#N3*nan#B1#", "1#T0*1#X#B1#", "1#T1*0", "1#T*0#",
                "1#T1x0#N1*1#", "1#T1*0xN1*1#", "1#T99999*0#B1#", "1#T0*99999999999#",
                "1#N5*1e+ 5#", "1#N3*0x1#", "1#N8*nan(12)#", "1#N2*1.#x", "1#T1*0#N1*1#N1*2#",
                "1#" + "T1*0#".repeat(101) + "B1#", "1#T2147483647*2147483647#");
    }

    /** What decode says of the block: null when it reads it, else its exception's message. */
    private static String decodeRefusal(byte[] block) {
        try {
            ParameterBlock.decode(block);
            return null;
        } catch (IllegalArgumentException e) {
            return e.getMessage();
        }
    }

    @ParameterizedTest
    @MethodSource("malformedBlocks")
    void malformedBlocksAreRefused(String block) {
        byte[] bytes = bytes(block);
        BlockArgs args = new BlockArgs();
        IllegalArgumentException thrown =
                assertThrows(IllegalArgumentException.class, () -> args.open(bytes));
        args.close();
        assertTrue(thrown.getMessage().startsWith("malformed parameter block: "),
                thrown.getMessage());
        assertTrue(decodeRefusal(bytes) != null, "decode refuses " + block + " too");
    }

    /**
     * Every prefix of a rich block and every byte of it replaced by each of a few: refused with
     * an IllegalArgumentException exactly when decode refuses it (a key twice in a table is
     * not looked for), and else read as decode reads it.
     */
    @Test
    void everyCutAndChangedBlockIsReadOrRefusedAsDecodeDoes() {
        byte[] base = bytes("4#B1#N4*-1.5#S2*a\u00ff#T2*2#N1*1#T0*1#S1*k#N3*inf#N2*-0#S0*#"
                + "B0#T1*0#N5*1e+30#");
        assertReadAsDecodeReads(base);
        byte[] replacements = bytes("#*019BNSTX-.en\u0080\u00ff");
        List<byte[]> variants = new ArrayList<>();
        for (int length = 0; length < base.length; length++) {
            variants.add(Arrays.copyOf(base, length));
        }
        for (int at = 0; at < base.length; at++) {
            for (byte replacement : replacements) {
                if (base[at] != replacement) {
                    byte[] changed = base.clone();
                    changed[at] = replacement;
                    variants.add(changed);
                }
            }
        }
        int read = 0;
        for (byte[] variant : variants) {
            String refusal = decodeRefusal(variant);
            BlockArgs args = new BlockArgs();
            boolean opened = false;
            try {
                args.open(variant);
                opened = true;
            } catch (IllegalArgumentException e) {
                assertTrue(e.getMessage().startsWith("malformed parameter block: "),
                        e.getMessage());
                assertTrue(refusal != null, "refused, though decode reads " + text(variant));
            } catch (RuntimeException e) {
                fail("open threw " + e + " for " + text(variant));
            } finally {
                args.close();
            }
            if (opened) {
                if (refusal == null) {
                    assertReadAsDecodeReads(variant);
                    read++;
                } else {
                    assertTrue(refusal.contains("duplicate key")
                            || refusal.contains("decode to one Java string"),
                            "read, though decode refuses " + text(variant) + ": " + refusal);
                }
            }
        }
        assertTrue(read > 20, "variants read: " + read);
    }

    // ---- results ----

    private interface Write {
        void to(Torvanel.Results results);
    }

    private static String written(boolean tables, Write write) {
        BlockResults results = new BlockResults();
        results.open(tables);
        try {
            write.to(results);
            return text(results.finish());
        } finally {
            results.close();
        }
    }

    private static Arguments sameAsEncode(String name, Write write, Object... values) {
        return Arguments.of(Named.of(name, write), text(ParameterBlock.encode(values)));
    }

    private static Arguments writes(String name, Write write, String block) {
        return Arguments.of(Named.of(name, write), block);
    }

    static Stream<Arguments> plainResults() {
        long limit = 1L << 53;
        byte[] binary = {0, (byte) 0x80, (byte) 0xff, '#', '*'};
        return Stream.of(
                sameAsEncode("nothing", r -> { }),
                sameAsEncode("booleans", r -> r.add(true).add(false), true, false),
                sameAsEncode("doubles", r -> r.add(0.0).add(-0.0).add(1.5).add(-7.25).add(0.1)
                        .add(1.0 / 3).add(1e300).add(1e21).add(Double.MIN_VALUE)
                        .add(Double.MAX_VALUE).add(123456.000001),
                        0.0, -0.0, 1.5, -7.25, 0.1, 1.0 / 3, 1e300, 1e21, Double.MIN_VALUE,
                        Double.MAX_VALUE, 123456.000001),
                sameAsEncode("NaN and the infinities", r -> r.add(Double.NaN)
                        .add(Double.POSITIVE_INFINITY).add(Double.NEGATIVE_INFINITY),
                        Double.NaN, Double.POSITIVE_INFINITY, Double.NEGATIVE_INFINITY),
                sameAsEncode("longs around 2^53", r -> r.add(limit - 1).add(limit).add(limit + 1)
                        .add(-(limit - 1)).add(-(limit + 1)).add(Long.MIN_VALUE)
                        .add(Long.MAX_VALUE).add(0L).add(-1L),
                        limit - 1, limit, limit + 1, -(limit - 1), -(limit + 1), Long.MIN_VALUE,
                        Long.MAX_VALUE, 0L, -1L),
                sameAsEncode("strings", r -> r.add("").add("plain").add("\u00e9\u20ac\ud83d\ude00")
                        .add("a\ud800b\udc00").add(new StringBuilder("built"))
                        .add((CharSequence) null).add("a#b*c\0"),
                        "", "plain", "\u00e9\u20ac\ud83d\ude00", "a\ud800b\udc00",
                        new StringBuilder("built"), null, "a#b*c\0"),
                sameAsEncode("bytes", r -> r.add(binary).add(new byte[0]).add((byte[]) null),
                        binary, new byte[0], null),
                sameAsEncode("a long string", r -> r.add("x".repeat(70000)), "x".repeat(70000)));
    }

    @ParameterizedTest
    @MethodSource("plainResults")
    void plainResultsAreEncodesBytesWithAndWithoutTables(Write write, String block) {
        assertEquals(block, written(true, write));
        assertEquals(block, written(false, write));
    }

    static Stream<Arguments> tableResults() {
        return Stream.of(
                sameAsEncode("a list", r -> r.beginTable().add(1L).add("two").add(true)
                        .endTable(), Arrays.asList(1, "two", true)),
                sameAsEncode("an empty table between values", r -> r.add(1L).beginTable()
                        .endTable().add(2L), 1, Collections.emptyList(), 2),
                sameAsEncode("keys of each kind", r -> r.beginTable().key("name").add("sword")
                        .key(2L).add("two").key(true).add("yes").key(0.5).add(1.25)
                        .key(-0.0).add("zero").key((1L << 53) + 1).add("rounded")
                        .key(new StringBuilder("sb")).add(false).endTable(),
                        map("name", "sword", 2L, "two", true, "yes", 0.5, 1.25, -0.0, "zero",
                                (1L << 53) + 1, "rounded", "sb", false)),
                sameAsEncode("nested maps and lists", r -> r.beginTable()
                        .key("items").beginTable()
                        .beginTable().key("id").add(7L).key("tags").beginTable().add("rare")
                        .add("blue").endTable().endTable()
                        .beginTable().endTable()
                        .endTable()
                        .key("count").add(1L).endTable(),
                        map("items", Arrays.asList(map("id", 7, "tags",
                                Arrays.asList("rare", "blue")), Collections.emptyList()),
                                "count", 1)),
                sameAsEncode("100 levels", r -> {
                    for (int i = 0; i < 100; i++) {
                        r.beginTable();
                    }
                    r.add("bottom");
                    for (int i = 0; i < 100; i++) {
                        r.endTable();
                    }
                }, nested(100, "bottom")),
                sameAsEncode("a table of 12345 values", r -> {
                    r.beginTable();
                    for (long i = 0; i < 12345; i++) {
                        r.add(i);
                    }
                    r.endTable();
                }, numbers(12345)),
                writes("a sequence and pairs", r -> r.beginTable().add(1L).add(2L).key("x")
                        .add(true).key(1.5).beginTable().add("in").endTable().endTable(),
                        "1#T2*2#N1*1#N1*2#S1*x#B1#N3*1.5#T1*0#S2*in#"),
                writes("a key given twice", r -> r.beginTable().key("a").add(1L).key("a")
                        .add(2L).endTable(), "1#T0*2#S1*a#N1*1#S1*a#N1*2#"));
    }

    private static List<Object> numbers(int count) {
        List<Object> list = new ArrayList<>();
        for (long i = 0; i < count; i++) {
            list.add(i);
        }
        return list;
    }

    @ParameterizedTest
    @MethodSource("tableResults")
    void tableResultsAreEncodesBytes(Write write, String block) {
        assertEquals(block, written(true, write));
    }

    /**
     * A refusal: what is written before it, the call that is refused and its message, and what
     * is written after it, which gives the block as if the refused call had not been made.
     */
    private static Arguments refused(String name, Write before, Write faulty, String message,
            Write after, String block) {
        return Arguments.of(Named.of(name, before), faulty, message, after, block);
    }

    static Stream<Arguments> refusedResults() {
        Write none = r -> { };
        return Stream.of(
                refused("a NaN key", r -> r.beginTable(), r -> r.key(Double.NaN),
                        "key(NaN): a table key cannot be NaN", r -> r.endTable(), "1#T0*0#"),
                refused("a null key", r -> r.beginTable(), r -> r.key((CharSequence) null),
                        "key(null): a table key cannot be null", r -> r.endTable(), "1#T0*0#"),
                refused("a sequence value after a pair", r -> r.beginTable().key("k").add(1L),
                        r -> r.add(2L), "a sequence value after the table's pairs began: every"
                                + " value after the first key(...) needs a key of its own",
                        r -> r.endTable(), "1#T0*1#S1*k#N1*1#"),
                refused("a sequence table after a pair", r -> r.beginTable().key("k").add(1L),
                        r -> r.beginTable(), "a sequence value after the table's pairs began:"
                                + " every value after the first key(...) needs a key of its own",
                        r -> r.endTable(), "1#T0*1#S1*k#N1*1#"),
                refused("a key while a key waits", r -> r.beginTable().key("a"), r -> r.key(1L),
                        "key(...) while the key before it waits for its value",
                        r -> r.add(true).endTable(), "1#T0*1#S1*a#B1#"),
                refused("a key outside a table", r -> r.add(1L), r -> r.key(true),
                        "key(...) outside a table (beginTable() first)", none, "1#N1*1#"),
                refused("endTable while a key waits", r -> r.beginTable().key(true),
                        r -> r.endTable(), "endTable() while a key waits for its value",
                        r -> r.add("v").endTable(), "1#T0*1#B1#S1*v#"),
                refused("endTable without a table", r -> r.add(1L), r -> r.endTable(),
                        "endTable() without an open table", none, "1#N1*1#"),
                refused("101 levels", r -> {
                    for (int i = 0; i < 100; i++) {
                        r.beginTable();
                    }
                }, r -> r.beginTable(), "beginTable(): the tables would nest deeper than 100"
                        + " levels", r -> {
                        for (int i = 0; i < 100; i++) {
                            r.endTable();
                        }
                    }, "1#" + "T1*0#".repeat(99) + "T0*0#"));
    }

    @ParameterizedTest
    @MethodSource("refusedResults")
    void refusalsLeaveTheResultsAsTheyWere(Write before, Write faulty, String message,
            Write after, String block) {
        assertEquals(block, written(true, r -> {
            before.to(r);
            IllegalArgumentException thrown =
                    assertThrows(IllegalArgumentException.class, () -> faulty.to(r));
            assertEquals(message, thrown.getMessage());
            after.to(r);
        }));
    }

    @Test
    void callJavasResultsTakeNoTables() {
        assertEquals("1#N1*1#", written(false, r -> {
            r.add(1L);
            IllegalArgumentException thrown =
                    assertThrows(IllegalArgumentException.class, r::beginTable);
            assertEquals("beginTable(): callJava carries no tables (torvanel.call does)",
                    thrown.getMessage());
        }));
    }

    static Stream<Arguments> unfinishedResults() {
        return Stream.of(
                Arguments.of(Named.of("one table open", (Write) r -> r.beginTable().add(1L)),
                        "a table is still open (beginTable() without endTable())"),
                Arguments.of(Named.of("a key waiting", (Write) r -> r.beginTable()
                        .beginTable().key("k")),
                        "2 tables are still open (beginTable() without endTable())"));
    }

    @ParameterizedTest
    @MethodSource("unfinishedResults")
    void unfinishedResultsFailTheCallAsUnencodableOnesDo(Write write, String what) {
        Torvanel.setTypedHandler(ID, (in, out) -> write.to(out));
        String text = "the handler's results cannot be sent to Lua: " + what;
        assertNull(Torvanel.luaCall(ID, bytes("0#")));
        assertEquals("java.lang.IllegalArgumentException: " + text, Torvanel.takeCallFailure());
        assertEquals(1, reports.size());
        assertEquals(ID, reports.get(0)[0]);
        assertEquals(text, ((Throwable) reports.get(0)[1]).getMessage());
    }

    // ---- the calls ----

    /** Echoes the arguments, tables included, reading and writing them in place. */
    private static void echo(Torvanel.Args in, Torvanel.Results out) {
        for (int i = 0; i < in.count(); i++) {
            echoItem(in, i, out);
        }
    }

    private static void echoItem(Torvanel.Args in, int i, Torvanel.Results out) {
        switch (in.type(i)) {
            case Torvanel.Args.BOOLEAN:
                out.add(in.bool(i));
                break;
            case Torvanel.Args.NUMBER:
                out.add(in.number(i));
                break;
            case Torvanel.Args.STRING:
                out.add(in.bytes(i));
                break;
            default:
                Torvanel.Args table = in.table(i);
                out.beginTable();
                for (int j = 0; j < table.count(); j++) {
                    echoItem(table, j, out);
                }
                Torvanel.Args keys = table.keys();
                for (int p = 0; p < keys.count(); p++) {
                    switch (keys.type(p)) {
                        case Torvanel.Args.BOOLEAN:
                            out.key(keys.bool(p));
                            break;
                        case Torvanel.Args.NUMBER:
                            out.key(keys.number(p));
                            break;
                        default:
                            out.key(keys.string(p));
                            break;
                    }
                    echoItem(table.values(), p, out);
                }
                out.endTable();
                break;
        }
    }

    @Test
    void typedHandlersServeCallJavaCallAndRequest() {
        Torvanel.setTypedHandler(ID, TypedHandlerTest::echo);
        String plain = "4#B1#N3*1.5#S3*a#b#S2*\u00ff\u0000#";
        String tables = "2#T2*1#N1*1#T0*0#S1*k#T1*0#B0#N2*-2#";
        assertEquals(plain, text(Torvanel.luaCalling(ID, bytes(plain))));
        assertEquals(plain, text(Torvanel.luaCall(ID, bytes(plain))));
        assertEquals(tables, text(Torvanel.luaCall(ID, bytes(tables))));
        Torvanel.luaRequest(ID, bytes(tables), HANDLE);
        assertEquals(List.of(HANDLE + " sent " + tables), replies);
        assertEquals(0, reports.size());

        // A table among callJava's results fails it, as one from a Handler does.
        assertNull(Torvanel.luaCalling(ID, bytes(tables)));
        assertEquals(1, reports.size());
        assertEquals("beginTable(): callJava carries no tables (torvanel.call does)",
                ((Throwable) reports.get(0)[1]).getMessage());

        // Malformed parameters: the handler is not run.
        reports.clear();
        Torvanel.setTypedHandler(ID, (in, out) -> fail("run"));
        assertNull(Torvanel.luaCall(ID, bytes("2#B1#")));
        assertTrue(Torvanel.takeCallFailure().startsWith(
                "java.lang.IllegalArgumentException: malformed parameter block: "));
        assertEquals(1, reports.size());
    }

    @Test
    void aThrowingTypedHandlerFailsAsAThrowingHandlerDoes() {
        IOException failure = new IOException("disk full");
        List<String> outcomes = new ArrayList<>();
        for (int kind = 0; kind < 2; kind++) {
            if (kind == 0) {
                Torvanel.setHandler(ID, params -> {
                    throw failure;
                });
            } else {
                Torvanel.setTypedHandler(ID, (in, out) -> {
                    out.add(1L);
                    throw failure;
                });
            }
            byte[] callJava = Torvanel.luaCalling(ID, bytes("1#N1*1#"));
            byte[] call = Torvanel.luaCall(ID, bytes("1#N1*1#"));
            String callFailure = Torvanel.takeCallFailure();
            Torvanel.luaRequest(ID, bytes("0#"), HANDLE);
            outcomes.add(text(callJava) + " | " + text(call) + " | " + callFailure + " | "
                    + replies + " | " + reports.size());
            for (Object[] report : reports) {
                assertEquals(ID, report[0]);
                assertSame(failure, report[1]);
            }
            replies.clear();
            reports.clear();
        }
        assertEquals(outcomes.get(0), outcomes.get(1));
        String text = "java.io.IOException: disk full";
        assertEquals("null | null | " + text + " | [" + HANDLE + " failed "
                + text(Torvanel.requestFailureBlock(ID, text)) + "] | 3", outcomes.get(1));
    }

    @Test
    void registrationReplacesAnyKindAndNullRemoves() {
        Torvanel.setTypedHandler(ID, (in, out) -> out.add("typed"));
        assertEquals("1#S5*typed#", text(Torvanel.luaCalling(ID, bytes("0#"))));
        Torvanel.setHandler(ID, params -> new Object[] {"handler"});
        assertEquals("1#S7*handler#", text(Torvanel.luaCalling(ID, bytes("0#"))));
        Torvanel.setTypedHandler(ID, (in, out) -> out.add("typed"));
        assertEquals("1#S5*typed#", text(Torvanel.luaCall(ID, bytes("0#"))));
        Torvanel.setRawHandler(ID, params -> bytes("1#S3*raw#"));
        assertEquals("1#S3*raw#", text(Torvanel.luaCall(ID, bytes("0#"))));
        Torvanel.setTypedHandler(ID, (in, out) -> { });
        assertEquals("0#", text(Torvanel.luaCalling(ID, bytes("0#"))));
        Torvanel.setTypedHandler(ID, null);
        assertNull(Torvanel.luaCalling(ID, bytes("0#")));
        assertThrows(NullPointerException.class, () -> Torvanel.setTypedHandler(null, null));
    }

    // ---- reuse ----

    @Test
    void callsOfOneThreadReuseOnePairAndOtherThreadsMakeTheirOwn() {
        List<Object> seen = new ArrayList<>();
        Torvanel.setTypedHandler(ID, (in, out) -> {
            seen.add(in);
            seen.add(out);
            seen.add(in.table(0));
            echo(in, out);
        });
        byte[] block = bytes("2#T1*0#N1*1#S1*x#");
        synchronized (Torvanel.class) {
            for (int i = 0; i < 2; i++) {
                assertEquals(text(block), text(Torvanel.luaCall(ID, block)));
            }
        }
        assertSame(seen.get(0), seen.get(3), "the args of two calls");
        assertSame(seen.get(1), seen.get(4), "the results of two calls");
        assertSame(seen.get(2), seen.get(5), "a table's view of two calls");
        // Kept past their call, they refuse to be used.
        Torvanel.Args keptArgs = (Torvanel.Args) seen.get(0);
        Torvanel.Results keptResults = (Torvanel.Results) seen.get(1);
        Torvanel.Args keptTable = (Torvanel.Args) seen.get(2);
        assertThrows(IllegalStateException.class, keptArgs::count);
        assertThrows(IllegalStateException.class, () -> keptTable.number(0));
        assertThrows(IllegalStateException.class, () -> keptTable.keys().count());
        assertThrows(IllegalStateException.class, () -> keptResults.add(1L));
        assertThrows(IllegalStateException.class, keptResults::endTable);

        // Another thread: a pair of its own, never the one of this thread.
        Thread other = new Thread(() -> Torvanel.luaCall(ID, block));
        other.start();
        try {
            other.join();
        } catch (InterruptedException e) {
            throw new AssertionError(e);
        }
        assertEquals(9, seen.size(), "the other thread's call ran");
        assertNotSame(seen.get(0), seen.get(6));
        assertNotSame(seen.get(1), seen.get(7));
        // Back on this thread: a pair again, reused by its next call.
        for (int i = 0; i < 2; i++) {
            assertEquals(text(block), text(Torvanel.luaCall(ID, block)));
        }
        assertNotSame(seen.get(6), seen.get(9));
        assertSame(seen.get(9), seen.get(12));
        assertSame(seen.get(10), seen.get(13));
    }

    @Test
    void aCallInsideAnotherHasAPairOfItsOwn() {
        List<Object> seen = new ArrayList<>();
        Torvanel.setTypedHandler(INNER, (in, out) -> {
            seen.add(in);
            seen.add(out);
            out.add(in.number(0) * 10).beginTable().add("inner").endTable();
        });
        Torvanel.setTypedHandler(ID, (in, out) -> {
            seen.add(in);
            seen.add(out);
            Torvanel.Args table = in.table(1);
            out.add(in.string(0)).beginTable().add(table.number(0));
            byte[] inner = Torvanel.luaCall(INNER, bytes("1#N1*4#"));
            assertEquals("2#N2*40#T1*0#S5*inner#", text(inner));
            // The outer call's args and results are as they were.
            out.add(table.number(1)).endTable().add(in.string(0));
        });
        synchronized (Torvanel.class) {
            assertEquals("3#S1*s#T2*0#N1*1#N1*2#S1*s#",
                    text(Torvanel.luaCall(ID, bytes("2#S1*s#T2*0#N1*1#N1*2#"))));
        }
        assertNotSame(seen.get(0), seen.get(2));
        assertNotSame(seen.get(1), seen.get(3));
    }

    // ---- memory kept between calls ----

    /**
     * The results keep the bytes they grew to from call to call, up to 64 KiB; results that
     * grew beyond that give them back when the call ends.
     */
    @Test
    void resultsThatGrewBeyondWhatIsKeptGiveItBack() {
        List<Torvanel.Results> seen = new ArrayList<>();
        int[] length = new int[1];
        Torvanel.setTypedHandler(ID, (in, out) -> {
            seen.add(out);
            out.add(new byte[length[0]]);
        });
        int kept = 64 * 1024;
        for (int bytes : new int[] {40_000, 1 << 20, 40_000, 8 << 20, 100}) {
            length[0] = bytes;
            byte[] block = Torvanel.luaCall(ID, bytes("0#"));
            assertEquals(bytes + 5 + Integer.toString(bytes).length(), block.length);
            BlockResults results = (BlockResults) seen.get(seen.size() - 1);
            assertTrue(results.keptBytes() <= kept,
                    "kept " + results.keptBytes() + " bytes after a block of " + bytes);
            if (bytes < kept) {
                assertTrue(results.keptBytes() >= bytes,
                        "kept " + results.keptBytes() + " bytes after a block of " + bytes);
            }
        }
        assertEquals(0, reports.size());
    }

    // ---- allocation ----

    private static final com.sun.management.ThreadMXBean THREADS =
            (com.sun.management.ThreadMXBean) ManagementFactory.getThreadMXBean();

    private static long allocated() {
        return THREADS.getThreadAllocatedBytes(Thread.currentThread().getId());
    }

    private static byte[][] kept = new byte[1000][];

    /** The bytes that allocating one byte[] of the length takes (its header included). */
    private static long arrayBytes(int length) {
        long least = Long.MAX_VALUE;
        for (int round = 0; round < 5; round++) {
            long before = allocated();
            for (int i = 0; i < kept.length; i++) {
                kept[i] = new byte[length];
            }
            least = Math.min(least, allocated() - before);
        }
        return least / kept.length;
    }

    /** The least bytes luaCalling allocated per call, over a few rounds, holding the monitor. */
    private static long bytesPerCall(byte[] block, int calls) {
        long least = Long.MAX_VALUE;
        synchronized (Torvanel.class) {
            for (int round = 0; round < 8; round++) {
                long before = allocated();
                for (int i = 0; i < calls; i++) {
                    kept[i % kept.length] = Torvanel.luaCalling(ID, block);
                }
                least = Math.min(least, allocated() - before);
            }
        }
        return least / calls;
    }

    @Test
    void aTypedEchoAllocatesOnlyItsResultBlock() {
        byte[] block = bytes("8#N1*1#N3*2.5#B1#N2*-7#B0#N5*12345#N6*-0.125#N16*9007199254740991#");
        Torvanel.setTypedHandler(ID, (in, out) -> {
            for (int i = 0; i < in.count(); i++) {
                if (in.type(i) == Torvanel.Args.BOOLEAN) {
                    out.add(in.bool(i));
                } else {
                    out.add(in.number(i));
                }
            }
        });
        assertEquals(text(block), text(Torvanel.luaCalling(ID, block)));
        int calls = 20000;
        bytesPerCall(block, calls); // warm-up
        long typed = bytesPerCall(block, calls);
        long resultArray = arrayBytes(block.length);
        Torvanel.setHandler(ID, params -> params);
        bytesPerCall(block, calls);
        long handler = bytesPerCall(block, calls);
        Torvanel.setRawHandler(ID, params -> params);
        bytesPerCall(block, calls);
        long raw = bytesPerCall(block, calls);
        System.out.println("bytes allocated per call of an echo of " + block.length
                + " bytes: typed " + typed + " (its result array " + resultArray + "), Handler "
                + handler + ", raw " + raw);
        assertEquals(resultArray, typed, "bytes per call beyond the result array");
    }
}
