package com.vantrixstudio.android.plugins.torvanel;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import java.math.BigDecimal;
import java.math.BigInteger;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import java.util.Random;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicLong;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

class ParameterBlockTest {
    /** The block as bytes; each char of the text stands for one byte (U+0000 to U+00FF). */
    private static byte[] bytes(String text) {
        return text.getBytes(StandardCharsets.ISO_8859_1);
    }

    private static String text(byte[] block) {
        return new String(block, StandardCharsets.ISO_8859_1);
    }

    private static void assertSameDouble(double expected, Object actual) {
        assertTrue(actual instanceof Double, "a Double, not " + actual);
        assertEquals(Double.doubleToLongBits(expected), Double.doubleToLongBits((Double) actual),
                () -> "expected " + expected + " but was " + actual);
    }

    // ---- writing ----

    static Stream<Arguments> encodedBlocks() {
        return Stream.of(
                Arguments.of(new Object[] {true, 1.5, "abc"}, "3#B1#N3*1.5#S3*abc#"),
                Arguments.of(new Object[] {}, "0#"),
                Arguments.of(new Object[] {null, false}, "2#S0*#B0#"),
                Arguments.of(new Object[] {1234567, "a#b"}, "2#N7*1234567#S3*a#b#"),
                Arguments.of(new Object[] {(byte) 7, (short) -8, 9L, 2.5f}, "4#N1*7#N2*-8#N1*9#N3*2.5#"),
                Arguments.of(new Object[] {new BigDecimal("0.25"), BigInteger.TEN}, "2#N4*0.25#N2*10#"),
                Arguments.of(new Object[] {new AtomicLong(5), new AtomicInteger(-3), 0.125f},
                        "3#N1*5#N2*-3#N5*0.125#"),
                Arguments.of(new Object[] {new StringBuilder("sb"), new byte[] {0, '#', '*', (byte) 0xff}},
                        "2#S2*sb#S4*\0#*\u00ff#"),
                Arguments.of(new Object[] {"\u00e9\u65e5\ud83d\ude00"},
                        "1#S9*\u00c3\u00a9\u00e6\u0097\u00a5\u00f0\u009f\u0098\u0080#"),
                Arguments.of(new Object[] {"", new byte[0]}, "2#S0*#S0*#"));
    }

    @ParameterizedTest
    @MethodSource("encodedBlocks")
    void encodeWritesTheGrammar(Object[] values, String expected) {
        assertEquals(expected, text(ParameterBlock.encode(values)));
    }

    /** A Number of the caller's whose value grows each time it is read. */
    private static final class Drifting extends Number {
        private static final long serialVersionUID = 1L;
        private int reads;

        @Override
        public double doubleValue() {
            return ++reads * 1000.5 * (reads % 2 == 0 ? 1e12 : 1);
        }

        @Override
        public float floatValue() {
            return (float) doubleValue();
        }

        @Override
        public long longValue() {
            return (long) doubleValue();
        }

        @Override
        public int intValue() {
            return (int) doubleValue();
        }
    }

    @Test
    void aNumberThatChangesIsReadOnce() {
        Drifting number = new Drifting();
        assertEquals("2#N6*1000.5#B1#", text(ParameterBlock.encode(number, true)));
        assertEquals(1, number.reads);
    }

    @Test
    void encodeOfANullArrayWritesNoValues() {
        assertEquals("0#", text(ParameterBlock.encode((Object[]) null)));
    }

    @Test
    void encodeRejectsOtherTypesNamingIndexAndClass() {
        IllegalArgumentException e = assertThrows(IllegalArgumentException.class,
                () -> ParameterBlock.encode(1, "x", new Object()));
        assertTrue(e.getMessage().contains("parameter 2"), e.getMessage());
        assertTrue(e.getMessage().contains("java.lang.Object"), e.getMessage());
        assertThrows(IllegalArgumentException.class, () -> ParameterBlock.encode((Object) new char[0]));
        assertThrows(IllegalArgumentException.class, () -> ParameterBlock.encode('c'));
    }

    static Stream<Arguments> numberTexts() {
        return Stream.of(
                Arguments.of(0.0, "0"),
                Arguments.of(-0.0, "-0"),
                Arguments.of(42.0, "42"),
                Arguments.of(-7.0, "-7"),
                Arguments.of(1.5, "1.5"),
                Arguments.of(-0.25, "-0.25"),
                Arguments.of(0.00001, "0.00001"),
                Arguments.of(123.456, "123.456"),
                Arguments.of(2147483647.0, "2147483647"),
                Arguments.of(2147483648.0, "2147483648"),
                Arguments.of(-4294967295.5, "-4294967295.5"),
                Arguments.of(1234567.000000001, "1234567.000000001"),
                Arguments.of(1.0 / 3, "0.3333333333333333"),
                Arguments.of(0x1p53 - 1, "9007199254740991"),
                Arguments.of(-(0x1p53 - 1), "-9007199254740991"),
                Arguments.of(0x1p53, "9.007199254740992E15"),
                Arguments.of(1e-300, "1.0E-300"),
                Arguments.of(1e300, "1.0E300"),
                Arguments.of(Double.MAX_VALUE, "1.7976931348623157E308"),
                Arguments.of(Double.MIN_VALUE, "4.9E-324"),
                Arguments.of(Double.NaN, "nan"),
                Arguments.of(Double.POSITIVE_INFINITY, "inf"),
                Arguments.of(Double.NEGATIVE_INFINITY, "-inf"));
    }

    @ParameterizedTest
    @MethodSource("numberTexts")
    void numbersAreWrittenInFullPrecision(double value, String expected) {
        assertEquals("1#N" + expected.length() + "*" + expected + "#", text(ParameterBlock.encode(value)));
    }

    // ---- round trips ----

    static Stream<Double> edgeNumbers() {
        return Stream.of(0.0, -0.0, 1e-300, 1e300, 0x1p53, 0x1p53 + 2, 0x1p53 - 1, -0x1p53 - 2,
                Double.MAX_VALUE, -Double.MAX_VALUE, Double.MIN_VALUE, Double.MIN_NORMAL,
                Double.NaN, Double.POSITIVE_INFINITY, Double.NEGATIVE_INFINITY, 1.0 / 3, -2.0 / 3,
                0.1, 123456.7, 1e23, 5e-324 * 3, (double) Long.MAX_VALUE);
    }

    @ParameterizedTest
    @MethodSource("edgeNumbers")
    void edgeNumbersRoundTrip(double value) {
        Object[] back = ParameterBlock.decode(ParameterBlock.encode(value));
        assertEquals(1, back.length);
        assertSameDouble(value, back[0]);
    }

    @Test
    void twoToThe53PlusOneArrivesAsTheDoubleItRoundsTo() {
        long big = (1L << 53) + 1; // not a double: doubleValue() rounds it to 2^53
        assertSameDouble(0x1p53, ParameterBlock.decode(ParameterBlock.encode(big))[0]);
    }

    @Test
    void randomBitPatternsRoundTrip() {
        Random random = new Random(20240611L);
        for (int i = 0; i < 20000; i++) {
            double value = Double.longBitsToDouble(random.nextLong());
            if (Double.isNaN(value)) {
                value = Double.NaN;
            }
            Object[] back = ParameterBlock.decode(ParameterBlock.encode(value));
            assertSameDouble(value, back[0]);
        }
    }

    /**
     * Many values of every kind, strings short and long, ASCII or not, at every position (the
     * writer keeps track of the first 64 ASCII strings apart): each is written as its UTF-8
     * bytes and read back equal.
     */
    @Test
    void manyMixedValuesRoundTripAtEveryPosition() {
        String[] strings = {"abc", "", "x", "a long ASCII string of more than sixteen chars",
            "\u00e9t\u00e9", "\ud83d\ude00 and more than sixteen chars after it", "\ud800?"};
        Object[] values = new Object[150];
        StringBuilder expected = new StringBuilder("150#");
        for (int i = 0; i < values.length; i++) {
            switch (i % 4) {
                case 0:
                case 1: {
                    String string = strings[(i / 2) % strings.length];
                    values[i] = string;
                    byte[] utf8 = string.getBytes(StandardCharsets.UTF_8);
                    expected.append("S").append(utf8.length).append('*').append(text(utf8))
                            .append('#');
                    break;
                }
                case 2:
                    values[i] = i * 1000.0 - 5e4;
                    String number = NumberText.numberText(i * 1000.0 - 5e4);
                    expected.append("N").append(number.length()).append('*').append(number)
                            .append('#');
                    break;
                default:
                    values[i] = i % 8 == 3;
                    expected.append(i % 8 == 3 ? "B1#" : "B0#");
                    break;
            }
        }
        byte[] block = ParameterBlock.encode(values);
        assertEquals(expected.toString(), text(block));
        Object[] decoded = ParameterBlock.decode(block);
        for (int i = 0; i < values.length; i++) {
            Object want = values[i] instanceof String
                    ? new String(((String) values[i]).getBytes(StandardCharsets.UTF_8),
                            StandardCharsets.UTF_8)
                    : values[i];
            assertEquals(want, decoded[i], "value " + i);
        }
    }

    /** The positions where the writer's kept facts change words or run out (see BlockWriter). */
    private static final int[] SLOT_EDGES = {0, BlockWriter.SCALE_SLOTS, BlockWriter.ASCII_SLOTS};

    /**
     * Blocks of 17 and 65 values, one past the writer's scale slots and one past its ASCII bits,
     * with a fraction, a non-ASCII string, an ASCII string or an integer at each of positions 0,
     * 16 and 64 that there is, in every combination, and plain values (integers, ASCII strings,
     * booleans) everywhere else. The fractions have scales of their own, so that a value given
     * the slot of another is written wrong.
     */
    static Stream<Arguments> blocksAcrossTheSlotEdges() {
        Object[] fractions = {0.25, -1.5, 0.125};
        String[] fractionTexts = {"0.25", "-1.5", "0.125"};
        String[] kinds = {"a fraction", "a non-ASCII string", "an ASCII string", "an integer"};
        Stream.Builder<Arguments> cases = Stream.builder();
        for (int count : new int[] {SLOT_EDGES[1] + 1, SLOT_EDGES[2] + 1}) {
            int edges = count > SLOT_EDGES[2] ? 3 : 2;
            for (int layout = 0; layout < 1 << (2 * edges); layout++) {
                Object[] values = new Object[count];
                String[] texts = new String[count];
                for (int i = 0; i < count; i++) {
                    switch (i % 3) {
                        case 0:
                            values[i] = i * 37 - 500;
                            break;
                        case 1:
                            values[i] = "s" + i;
                            break;
                        default:
                            values[i] = i % 2 == 0;
                            break;
                    }
                }
                StringBuilder name = new StringBuilder(count + " values:");
                for (int e = 0; e < edges; e++) {
                    int at = SLOT_EDGES[e];
                    int kind = (layout >> (2 * e)) & 3;
                    switch (kind) {
                        case 0:
                            values[at] = fractions[e];
                            texts[at] = fractionTexts[e];
                            break;
                        case 1:
                            values[at] = "h\u00e9llo\u20ac" + at;
                            break;
                        case 2:
                            values[at] = "hello" + at;
                            break;
                        default:
                            values[at] = 1000 + at;
                            break;
                    }
                    name.append(e == 0 ? " " : ", ").append(kinds[kind]).append(" at ").append(at);
                }
                StringBuilder expected = new StringBuilder().append(count).append('#');
                for (int i = 0; i < count; i++) {
                    Object value = values[i];
                    if (value instanceof Boolean) {
                        expected.append((Boolean) value ? "B1#" : "B0#");
                    } else if (value instanceof String) {
                        byte[] utf8 = ((String) value).getBytes(StandardCharsets.UTF_8);
                        expected.append('S').append(utf8.length).append('*').append(text(utf8))
                                .append('#');
                    } else {
                        String number = texts[i] != null ? texts[i] : value.toString();
                        expected.append('N').append(number.length()).append('*').append(number)
                                .append('#');
                    }
                }
                cases.add(Arguments.of(name.toString(), values, expected.toString()));
            }
        }
        return cases.build();
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("blocksAcrossTheSlotEdges")
    void blocksAcrossTheSlotEdgesRoundTrip(String layout, Object[] values, String expected) {
        byte[] block = ParameterBlock.encode(values);
        assertEquals(expected, text(block));
        Object[] decoded = ParameterBlock.decode(block);
        assertEquals(values.length, decoded.length);
        for (int i = 0; i < values.length; i++) {
            if (values[i] instanceof Number) {
                assertSameDouble(((Number) values[i]).doubleValue(), decoded[i]);
            } else {
                assertEquals(values[i], decoded[i], "value " + i);
            }
        }
    }

    @Test
    void everyTypeRoundTripsInOrder() {
        byte[] allBytes = new byte[256];
        for (int i = 0; i < allBytes.length; i++) {
            allBytes[i] = (byte) i;
        }
        String tricky = "a\0b#c*d\u00e9\u65e5\ud83d\ude00";
        byte[] block = ParameterBlock.encode(true, false, -2.25, tricky, null, allBytes, "");

        Object[] values = ParameterBlock.decode(block);
        assertEquals(7, values.length);
        assertEquals(Boolean.TRUE, values[0]);
        assertEquals(Boolean.FALSE, values[1]);
        assertSameDouble(-2.25, values[2]);
        assertEquals(tricky, values[3]);
        assertEquals("", values[4]);
        assertEquals("", values[6]);

        Object[] raw = ParameterBlock.decodeRaw(block);
        assertArrayEquals(tricky.getBytes(StandardCharsets.UTF_8), (byte[]) raw[3]);
        assertArrayEquals(new byte[0], (byte[]) raw[4]);
        assertArrayEquals(allBytes, (byte[]) raw[5]);
        assertEquals(Boolean.TRUE, raw[0]);
        assertSameDouble(-2.25, raw[2]);
    }

    @Test
    void malformedUtf8IsReplacedByDecodeAndKeptByDecodeRaw() {
        byte[] block = bytes("1#S4*a\u00ff\u00c3b#");
        assertEquals("a\ufffd\ufffdb", ParameterBlock.decode(block)[0]);
        assertArrayEquals(bytes("a\u00ff\u00c3b"), (byte[]) ParameterBlock.decodeRaw(block)[0]);
    }

    // ---- reading what the native writer produces ----

    static Stream<Arguments> nativeBlocks() {
        return Stream.of(
                Arguments.of("3#B1#N3*1.5#S3*abc#", new Object[] {true, 1.5, "abc"}),
                Arguments.of("2#N11*1.23457e+06#S3*a#b#", new Object[] {1234570.0, "a#b"}),
                Arguments.of("2#S0*#B0#", new Object[] {"", false}),
                Arguments.of("0#", new Object[] {}),
                Arguments.of("1#N3*inf#", new Object[] {Double.POSITIVE_INFINITY}),
                Arguments.of("1#N4*-inf#", new Object[] {Double.NEGATIVE_INFINITY}),
                Arguments.of("1#N3*nan#", new Object[] {Double.NaN}),
                Arguments.of("1#N4*-nan#", new Object[] {Double.NaN}),
                Arguments.of("1#N2*-0#", new Object[] {-0.0}),
                Arguments.of("1#N5*1e+06#", new Object[] {1e6}),
                Arguments.of("1#N11*1.23457e-05#", new Object[] {1.23457e-05}),
                Arguments.of("1#N6*1e-300#", new Object[] {1e-300}),
                Arguments.of("1#N8*0.333333#", new Object[] {0.333333}),
                Arguments.of("1#N13*-1.79769e+308#", new Object[] {-1.79769e308}),
                Arguments.of("2#S5*a\0#*b#N2*42#", new Object[] {"a\0#*b", 42.0}),
                Arguments.of("1#S3*####", new Object[] {"###"}),
                Arguments.of("1#S2*\u00c3\u00a9#", new Object[] {"\u00e9"}));
    }

    @ParameterizedTest
    @MethodSource("nativeBlocks")
    void decodeReadsNativeWriterOutput(String block, Object[] expected) {
        Object[] values = ParameterBlock.decode(bytes(block));
        assertEquals(expected.length, values.length, "number of values");
        for (int i = 0; i < expected.length; i++) {
            if (expected[i] instanceof Double) {
                assertSameDouble((Double) expected[i], values[i]);
            } else {
                assertEquals(expected[i], values[i]);
            }
        }
    }

    /** Texts of C's %.*g with 6 to 17 significant digits, as the native writer makes them. */
    static Stream<Arguments> longNumberTexts() {
        return Stream.of(
                Arguments.of("1735000000123", 1735000000123.0),
                Arguments.of("1234567", 1234567.0),
                Arguments.of("9876543210", 9876543210.0),
                Arguments.of("123456.7", 123456.7),
                Arguments.of("14999.99", 14999.99),
                Arguments.of("3.14159265", 3.14159265),
                Arguments.of("0.3333333333333333", 1.0 / 3),
                Arguments.of("0.33333333333333331", 1.0 / 3),
                Arguments.of("0.10000000000000001", 0.1),
                Arguments.of("9.9999999999999995e-08", 1e-7),
                Arguments.of("1.2345678901234568e+17", 123456789012345678.0),
                Arguments.of("9.9999999999999992e+22", 1e23),
                Arguments.of("10000000000000000", 1e16),
                Arguments.of("9007199254740993", 0x1p53),
                Arguments.of("1.7976931348623157e+308", Double.MAX_VALUE),
                Arguments.of("-1.7976931348623157e+308", -Double.MAX_VALUE),
                Arguments.of("2.2250738585072014e-308", Double.MIN_NORMAL),
                Arguments.of("4.9406564584124654e-324", Double.MIN_VALUE),
                Arguments.of("4.94066e-324", Double.MIN_VALUE),
                Arguments.of("999999", 999999.0),
                Arguments.of("1e+06", 1e6),
                Arguments.of("0.0001", 0.0001),
                Arguments.of("1e-05", 1e-5),
                Arguments.of("-0", -0.0),
                Arguments.of("-nan", Double.NaN),
                Arguments.of("nan", Double.NaN),
                Arguments.of("-inf", Double.NEGATIVE_INFINITY));
    }

    @ParameterizedTest
    @MethodSource("longNumberTexts")
    void decodeReadsNumbersOfUpToSeventeenDigits(String number, double expected) {
        byte[] block = bytes("2#N" + number.length() + "*" + number + "#B1#");
        Object[] values = ParameterBlock.decode(block);
        assertSameDouble(expected, values[0]);
        assertEquals(Boolean.TRUE, values[1]);
        assertSameDouble(expected, ParameterBlock.decodeRaw(block)[0]);
    }

    /** C's %.*g of a finite, non-zero double, rounding its exact value half to even as glibc. */
    private static String cFormatG(double value, int precision) {
        BigDecimal rounded = new BigDecimal(value).round(
                new java.math.MathContext(precision, java.math.RoundingMode.HALF_EVEN));
        int exponent = rounded.precision() - rounded.scale() - 1;
        if (exponent < -4 || exponent >= precision) {
            String digits = rounded.unscaledValue().abs().toString().replaceAll("0+$", "");
            String mantissa = digits.length() == 1 ? digits
                    : digits.charAt(0) + "." + digits.substring(1);
            String sign = value < 0 ? "-" : "";
            String exponentSign = exponent < 0 ? "-" : "+";
            int magnitude = Math.abs(exponent);
            return sign + mantissa + "e" + exponentSign + (magnitude < 10 ? "0" : "") + magnitude;
        }
        String plain = rounded.toPlainString();
        if (plain.indexOf('.') >= 0) {
            plain = plain.replaceAll("0+$", "").replaceAll("\\.$", "");
        }
        return plain;
    }

    @Test
    void decodeReadsEveryPrecisionOfTheNativeWriterForRandomDoubles() {
        Random random = new Random(20261224L);
        for (int i = 0; i < 3000; i++) {
            double value = Double.longBitsToDouble(random.nextLong());
            if (Double.isNaN(value) || Double.isInfinite(value) || value == 0) {
                continue;
            }
            for (int precision = 6; precision <= 17; precision++) {
                String number = cFormatG(value, precision);
                Object back = ParameterBlock.decode(
                        bytes("1#N" + number.length() + "*" + number + "#"))[0];
                assertSameDouble(new BigDecimal(number).doubleValue(), back);
                if (precision == 17) {
                    assertSameDouble(value, back);
                }
            }
        }
    }

    static Stream<Arguments> otherStrtodForms() {
        return Stream.of(
                Arguments.of("1.", 1.0), Arguments.of(".5", 0.5), Arguments.of("+1", 1.0),
                Arguments.of("1E5", 1e5), Arguments.of("007", 7.0), Arguments.of("00.5e+000", 0.5),
                Arguments.of("1e-400", 0.0), Arguments.of("-1e-400", -0.0),
                Arguments.of("1e400", Double.POSITIVE_INFINITY),
                Arguments.of("-1e400", Double.NEGATIVE_INFINITY),
                Arguments.of("INF", Double.POSITIVE_INFINITY),
                Arguments.of("Infinity", Double.POSITIVE_INFINITY),
                Arguments.of("-INFINITY", Double.NEGATIVE_INFINITY),
                Arguments.of("+inf", Double.POSITIVE_INFINITY),
                Arguments.of("NaN", Double.NaN));
    }

    @ParameterizedTest
    @MethodSource("otherStrtodForms")
    void decodeAcceptsOtherStrtodDecimalForms(String number, double expected) {
        byte[] block = bytes("1#N" + number.length() + "*" + number + "#");
        assertSameDouble(expected, ParameterBlock.decode(block)[0]);
    }

    // ---- fast paths against the general conversions ----

    /** Doubles of every kind: random bit patterns, decimals of few digits, integers, edges. */
    private static double[] sampleDoubles(long seed, int count) {
        Random random = new Random(seed);
        double[] values = new double[count];
        for (int i = 0; i < count; i++) {
            double value;
            switch (i % 6) {
                case 0: // any bit pattern: every exponent, subnormals, NaN payloads, infinities
                    value = Double.longBitsToDouble(random.nextLong());
                    break;
                case 1: // a subnormal
                    value = Double.longBitsToDouble(random.nextLong() & 0x800fffffffffffffL);
                    break;
                case 2: // a decimal of up to 9 digits over a power of ten up to 10^12
                    value = (random.nextInt(2000000000) - 1000000000)
                            / Math.pow(10, random.nextInt(13));
                    break;
                case 3: // an integer of up to 54 bits
                    value = (double) (random.nextLong() >> random.nextInt(64));
                    break;
                case 4: // near the ends of the fixed-point forms
                    value = Math.nextAfter(0x1p53 / Math.pow(10, random.nextInt(10)),
                            random.nextBoolean() ? 0 : Double.POSITIVE_INFINITY);
                    break;
                default: {
                    double[] edges = {0.0, -0.0, Double.NaN, Double.POSITIVE_INFINITY,
                        Double.NEGATIVE_INFINITY, Double.MIN_VALUE, -Double.MIN_VALUE,
                        Double.MIN_NORMAL, Double.MAX_VALUE, -Double.MAX_VALUE, 0x1p53, -0x1p53,
                        0x1p53 - 1, 0.1, 0.2, 0.3, 4.99, 0.25, 1e-9, 1e-10, 123456789.123};
                    value = edges[random.nextInt(edges.length)];
                    break;
                }
            }
            values[i] = value;
        }
        return values;
    }

    private static double general(String number) {
        Double value = NumberText.parseNumber(number);
        assertTrue(value != null, () -> "\"" + number + "\" is not read as a number");
        return value;
    }

    @Test
    void everyNumberTextIsReadBackExactlyByTheFastAndTheGeneralReader() {
        int plainTexts = 0;
        for (double value : sampleDoubles(20261224L, 60000)) {
            String text = NumberText.numberText(value);
            double expected = Double.isNaN(value) ? Double.NaN : value;
            assertSameDouble(expected, general(text));
            if (!Double.isNaN(value) && !Double.isInfinite(value)) {
                assertSameDouble(value, Double.parseDouble(text));
                if (value != 0) {
                    assertSameDouble(value, new BigDecimal(text).doubleValue());
                }
            }
            byte[] bytes = bytes(text);
            double fast = NumberText.readExactDecimal(bytes, 0, bytes.length);
            if (!Double.isNaN(fast)) {
                assertSameDouble(value, fast);
            }
            assertSameDouble(expected, ParameterBlock.decode(ParameterBlock.encode(value))[0]);
            if (text.indexOf('E') < 0 && !Double.isNaN(value) && !Double.isInfinite(value)) {
                plainTexts++;
                // where Double.toString writes plain decimals too, never longer than it
                if (Math.abs(value) >= 1e-3 && Math.abs(value) < 1e7) {
                    assertTrue(text.length() <= Double.toString(value).length(),
                            () -> text + " for " + value);
                }
            }
        }
        assertTrue(plainTexts > 20000, "texts without an exponent: " + plainTexts);
    }

    @Test
    void nativeWriterTextsReadByTheFastPathEqualParseDouble() {
        int fastReads = 0;
        for (double value : sampleDoubles(20240611L, 20000)) {
            if (Double.isNaN(value) || Double.isInfinite(value) || value == 0) {
                continue;
            }
            for (int precision = 6; precision <= 17; precision++) {
                String number = cFormatG(value, precision);
                byte[] bytes = bytes(number);
                double fast = NumberText.readExactDecimal(bytes, 0, bytes.length);
                if (!Double.isNaN(fast)) {
                    fastReads++;
                    assertSameDouble(Double.parseDouble(number), fast);
                }
                assertSameDouble(Double.parseDouble(number), ParameterBlock.decode(
                        bytes("1#N" + number.length() + "*" + number + "#"))[0]);
            }
        }
        assertTrue(fastReads > 50000, "texts read by the fast path: " + fastReads);
    }

    @Test
    void decimalTextsOfEveryShapeReadAsParseDouble() {
        Random random = new Random(7L);
        String[] exponents = {"", "e", "E", "e+", "e-", "E-"};
        for (int i = 0; i < 200000; i++) {
            StringBuilder text = new StringBuilder();
            int sign = random.nextInt(3);
            text.append(sign == 0 ? "" : sign == 1 ? "-" : "+");
            int digits = random.nextInt(20);
            int point = random.nextInt(digits + 2) - 1; // -1: no point
            for (int d = 0; d < digits; d++) {
                if (d == point) {
                    text.append('.');
                }
                text.append((char) ('0' + random.nextInt(10)));
            }
            if (point == digits) {
                text.append('.');
            }
            String exponent = exponents[random.nextInt(exponents.length)];
            if (!exponent.isEmpty()) {
                text.append(exponent).append(random.nextInt(40));
            }
            String number = text.toString();
            byte[] bytes = bytes(number);
            double fast = NumberText.readExactDecimal(bytes, 0, bytes.length);
            Double general = NumberText.parseNumber(number);
            if (general == null) {
                assertTrue(Double.isNaN(fast), () -> "read \"" + number + "\" that is no number");
            } else {
                assertSameDouble(Double.parseDouble(number), general);
                if (!Double.isNaN(fast)) {
                    assertSameDouble(general, fast);
                }
            }
        }
    }

    /** Strings of ASCII, BMP, supplementary characters and lone surrogates, mixed. */
    private static String randomString(Random random) {
        int length = random.nextInt(12);
        StringBuilder text = new StringBuilder();
        int kinds = 1 + random.nextInt(5); // sometimes ASCII only
        for (int i = 0; i < length; i++) {
            switch (random.nextInt(kinds)) {
                case 0:
                    text.append((char) random.nextInt(0x80));
                    break;
                case 1:
                    text.append((char) (0x80 + random.nextInt(0x780)));
                    break;
                case 2:
                    text.append((char) random.nextInt(0x10000)); // surrogates included
                    break;
                case 3:
                    text.appendCodePoint(0x10000 + random.nextInt(0x100000));
                    break;
                default:
                    text.append((char) (random.nextBoolean() ? 0xd800 + random.nextInt(0x400)
                            : 0xdc00 + random.nextInt(0x400)));
                    break;
            }
        }
        return text.toString();
    }

    /**
     * The chars at the edges of UTF-8's byte counts, alone and among ASCII chars (short and
     * long), are written by every writer as the UTF-8 charset writes them: encode (a value, a
     * list's, a map key), the one-pass writer of a Handler's results, and a typed handler's
     * results (a value, a key).
     */
    @Test
    void everyWriterWritesTheCharsAtUtf8sEdgesAsTheUtf8CharsetDoes() {
        String ascii = "abcdefghijklmnopqrstuvwxyz";
        for (String edge : new String[] {"\u007f", "\u0080", "\u0081", "\u00ff", "\u07ff",
            "\u0800", "\ud7ff", "\ue000", "\uffff", "\ud800\udc00", "\udbff\udfff"}) {
            for (String string : new String[] {edge, "a" + edge, edge + "b", ascii + edge,
                edge + ascii}) {
                byte[] utf8 = string.getBytes(StandardCharsets.UTF_8);
                String item = "S" + utf8.length + "*" + text(utf8) + "#";
                String what = escape(string);
                assertEquals("1#" + item, text(ParameterBlock.encode(string)), what);
                assertEquals("1#T1*0#" + item,
                        text(ParameterBlock.encode((Object) new Object[] {string})), what);
                assertEquals("1#T0*1#" + item + "B1#",
                        text(ParameterBlock.encode(java.util.Collections.singletonMap(string,
                                true))), what);
                assertEquals("1#" + item, text(BlockWriter.writePlain(new Object[] {string})),
                        what);
                BlockResults results = new BlockResults();
                results.open(true);
                results.add(string).beginTable().key(string).add(true).endTable();
                assertEquals("2#" + item + "T0*1#" + item + "B1#", text(results.finish()), what);
                results.close();
            }
        }
    }

    @Test
    void stringsAreWrittenAndReadAsTheUtf8CharsetDoes() {
        Random random = new Random(1224L);
        for (int i = 0; i < 100000; i++) {
            String text = randomString(random);
            byte[] utf8 = text.getBytes(StandardCharsets.UTF_8);
            assertEquals(utf8.length, BlockItems.utf8Length(text));
            byte[] written = new byte[utf8.length];
            assertEquals(utf8.length, BlockItems.encodeUtf8(written, 0, text));
            assertArrayEquals(utf8, written, () -> "UTF-8 of " + escape(text));

            byte[] block = ParameterBlock.encode(text, new StringBuilder(text));
            Object[] raw = ParameterBlock.decodeRaw(block);
            assertArrayEquals(utf8, (byte[]) raw[0]);
            assertArrayEquals(utf8, (byte[]) raw[1]);
            String decoded = new String(utf8, StandardCharsets.UTF_8);
            assertEquals(decoded, ParameterBlock.decode(block)[0]);
        }
    }

    @Test
    void anyBytesAreReadAsTheUtf8CharsetReadsThem() {
        Random random = new Random(2412L);
        for (int i = 0; i < 100000; i++) {
            byte[] payload = new byte[random.nextInt(10)];
            random.nextBytes(payload);
            if (random.nextBoolean()) {
                for (int b = 0; b < payload.length; b++) {
                    payload[b] &= 0x7f;
                }
            }
            byte[] block = ParameterBlock.encode("x", payload);
            Object[] values = ParameterBlock.decode(block);
            assertEquals(new String(payload, StandardCharsets.UTF_8), values[1]);
            assertArrayEquals(payload, (byte[]) ParameterBlock.decodeRaw(block)[1]);
        }
    }

    private static String escape(String text) {
        StringBuilder out = new StringBuilder();
        for (int i = 0; i < text.length(); i++) {
            out.append(String.format("\\u%04x", (int) text.charAt(i)));
        }
        return out.toString();
    }

    // ---- malformed blocks ----

    static Stream<String> malformedBlocks() {
        return Stream.of(
                "", "#", "x#", "1", "1#", "-1#", "+1#", " 1#B1#", "01#B1#", "2147483648#",
                "99999999999999999999#", "2147483647#B1#", "2#B1#", "1#B1#B1#", "1#B1#x", "0##",
                "1#\0", "1#Z#", "1#b1#", "1#B", "1#B1", "1#B2#", "1#Bx#", "1#B1x", "1#B1*",
                "1#N", "1#N3", "1#N*1#", "1#N3*1.5", "1#N2*1.5#", "1#N4*1.5#", "1#N-3*1.5#",
                "1#N03*1.5#", "1#N3#1.5#", "1#N0*#", "1#N3*abc#", "1#N1*-#", "1#N1*.#",
                "1#N2*1e#", "1#N3*1e+#", "1#N4*1.5f#", "1#N4*1.5d#", "1#N4*1.5 #", "1#N4* 1.5#",
                "1#N3*0x1#", "1#N5*0x1p3#", "1#N4*nanx#", "1#N7*nan(1)#", "1#N2*1\0#", "1#N4*--1#",
                "1#N2*\u00b9\u00b2#", "1#S", "1#S3", "1#S3abc#", "1#S*#", "1#S-1*#", "1#S01*a#",
                "1#S3*ab#", "1#S3*abc", "1#S2*abc#", "1#S9999999999*a#", "1#S2147483647*a#",
                "2#S1*a#S", "3#B1#N1*1#S1*a");
    }

    @ParameterizedTest
    @MethodSource("malformedBlocks")
    void malformedBlocksAreRejectedWithTheOffset(String block) {
        for (boolean raw : new boolean[] {false, true}) {
            IllegalArgumentException e = assertThrows(IllegalArgumentException.class,
                    () -> {
                        if (raw) {
                            ParameterBlock.decodeRaw(bytes(block));
                        } else {
                            ParameterBlock.decode(bytes(block));
                        }
                    });
            assertTrue(e.getMessage().startsWith("malformed parameter block: "), e.getMessage());
            assertTrue(e.getMessage().matches(".* at byte offset [0-9]+"), e.getMessage());
        }
    }

    @Test
    void nullBlockIsRejected() {
        assertThrows(IllegalArgumentException.class, () -> ParameterBlock.decode(null));
        assertThrows(IllegalArgumentException.class, () -> ParameterBlock.decodeRaw(null));
    }

    @Test
    void messagesSayWhatAndWhere() {
        assertMessage("1#B2#",
                "item 1 of 1: boolean value must be '0' or '1', found '2' at byte offset 3");
        assertMessage("2#N3*1.5#", "item 2 of 2 is missing: the block ends at byte offset 9");
        assertMessage("4#B1#",
                "head: the count 4 is more than 3 remaining bytes can hold at byte offset 0");
        assertMessage("1#S3*ab#",
                "item 1 of 1: the string length 3 runs past the end of the block at byte offset 5");
        assertMessage("1#N3*abc#", "\"abc\" is not a number at byte offset 5");
        assertMessage("1#B1#B", "1 byte(s) after the last item at byte offset 5");
        assertMessage("01#", "head: the count has a leading zero at byte offset 0");
        assertMessage("1#N3*1.5x",
                "item 1 of 1: expected '#' closing the number, found 'x' at byte offset 8");
        assertMessage("1#N3*1.5",
                "item 1 of 1: the number length 3 runs past the end of the block at byte offset 5");
        assertMessage("1#Q1#",
                "item 1 of 1: unknown tag 'Q' (expected 'B', 'N', 'S' or 'T') at byte offset 2");
    }

    private static void assertMessage(String block, String tail) {
        IllegalArgumentException e = assertThrows(IllegalArgumentException.class,
                () -> ParameterBlock.decode(bytes(block)));
        assertTrue(e.getMessage().endsWith(tail), e.getMessage());
    }

    /**
     * The quick reader takes exactly the blocks the checked reader takes, with equal values:
     * valid blocks of every kind, every cut and every one-byte change of them, and the malformed
     * blocks above.
     */
    @Test
    void theQuickReaderAgreesWithTheCheckedReader() {
        byte[][] valid = {
            bytes("3#B1#N3*1.5#S3*abc#"),
            bytes("0#"),
            bytes("10#B0#B1#S0*#N1*0#N2*-0#N3*inf#N4*-nan#N23*1.7976931348623157e+308#"
                    + "S2*Ã©#S1*ÿ#"),
            bytes("2#N11*1.23457e+06#S3*a#b#"),
            bytes("1#N16*0.10000000000000001#"),
            ParameterBlock.encode("x\0y", 1e300, false, null, -0.0, 12.0, new byte[12]),
        };
        byte[] replacements = bytes("01239#*BNS-+.eE\0\u00ff");
        java.util.List<byte[]> blocks = new java.util.ArrayList<>();
        malformedBlocks().forEach(block -> blocks.add(bytes(block)));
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
                Object[] quick = BlockReader.readWellFormed(block, raw);
                Object[] checked;
                try {
                    checked = BlockReader.readChecked(block, raw);
                } catch (IllegalArgumentException e) {
                    checked = null;
                }
                if (quick == null || checked == null) {
                    assertEquals(checked == null, quick == null,
                            () -> "one reader only takes " + escape(text(block)));
                } else {
                    assertTrue(Arrays.deepEquals(checked, quick),
                            () -> "the readers differ on " + escape(text(block)));
                }
            }
        }
    }

    /** Every cut and every one-byte change of valid blocks is read or rejected, nothing else. */
    @Test
    void truncatedAndMutatedBlocksNeverEscapeTheArray() {
        byte[][] valid = {
            bytes("3#B1#N3*1.5#S3*abc#"),
            bytes("2#N11*1.23457e+06#S3*a#b#"),
            ParameterBlock.encode("x\0y", 1e300, false, null, -0.0),
        };
        byte[] replacements = bytes("0139#*BNS-+.e\0\u00ff");
        for (byte[] block : valid) {
            for (int cut = 0; cut < block.length; cut++) {
                byte[] prefix = Arrays.copyOf(block, cut);
                assertThrows(IllegalArgumentException.class, () -> ParameterBlock.decode(prefix),
                        () -> "prefix " + text(prefix));
            }
            for (int at = 0; at < block.length; at++) {
                for (byte replacement : replacements) {
                    byte[] mutated = block.clone();
                    mutated[at] = replacement;
                    try {
                        ParameterBlock.decode(mutated);
                        ParameterBlock.decodeRaw(mutated);
                    } catch (IllegalArgumentException expected) {
                        // rejected: fine
                    } catch (RuntimeException e) {
                        fail("block " + text(mutated) + " threw " + e);
                    }
                }
            }
        }
    }
}
