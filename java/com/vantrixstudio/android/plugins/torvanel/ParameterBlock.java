package com.vantrixstudio.android.plugins.torvanel;

import java.io.ByteArrayOutputStream;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;

/**
 * Writer and reader of parameter blocks, the byte encoding in which values travel between Lua
 * and Java.
 *
 * <p>A block is {@code count "#"} followed by exactly {@code count} items, with nothing after
 * the last one:
 * <ul>
 * <li>boolean: {@code "B1#"} or {@code "B0#"};</li>
 * <li>number: {@code "N" length "*" text "#"}, where length is the byte length of the text;</li>
 * <li>string: {@code "S" length "*" payload "#"}, where the payload is any bytes (zero bytes,
 * {@code '#'} and {@code '*'} included) and length counts them.</li>
 * </ul>
 * There is no nil: {@link #encode} writes {@code null} as the empty string item {@code "S0*#"}.
 *
 * <p><b>Writing.</b> {@link #encode} writes numbers with full precision: the text it writes is
 * read back by C's {@code strtod} as exactly the same double. Integral values below 2^53 in
 * magnitude are written as plain integers ({@code "42"}, {@code "-7"}, {@code "-0"}), NaN as
 * {@code "nan"}, the infinities as {@code "inf"} and {@code "-inf"}, every other value in the
 * form of {@link Double#toString(double)} (for example {@code "0.3333333333333333"} or
 * {@code "1.0E300"}).
 *
 * <p><b>Reading.</b> {@link #decode} and {@link #decodeRaw} accept everything the native writer
 * produces, numbers in C's {@code "%.*g"} form with 6 to 17 significant digits included
 * ({@code "1735000000123"}, {@code "0.3333333333333333"}, {@code "1.7976931348623157e+308"},
 * {@code "inf"}, {@code "-nan"}); {@link #decode} gives each string's bytes decoded as UTF-8,
 * bytes that are not UTF-8 replaced by U+FFFD, and {@link #decodeRaw} the exact bytes. Beyond
 * that they are strict: a block that does not follow
 * the grammar above exactly is rejected with an {@link IllegalArgumentException} naming what
 * is wrong and the byte offset where it was found. In particular:
 * <ul>
 * <li>the count and every length are plain decimal digits: at least one, no sign, no blank,
 * no leading zero (except {@code "0"} itself), at most {@link Integer#MAX_VALUE};</li>
 * <li>a block holds exactly as many items as its count says: fewer, or bytes after the last
 * item, are an error (so {@code "#"}, which the native reader takes as no values, is
 * rejected here);</li>
 * <li>the only tags are {@code 'B'}, {@code 'N'} and {@code 'S'};</li>
 * <li>a boolean's value byte is {@code '0'} or {@code '1'};</li>
 * <li>every item ends with {@code '#'}, and the length of a number item must match its
 * text;</li>
 * <li>a number text is a decimal floating-point number as {@code strtod} reads it (an
 * optional sign, digits with an optional decimal point, an optional exponent) or, ignoring
 * case and with an optional sign, {@code inf}, {@code infinity} or {@code nan}; blanks,
 * hexadecimal forms, {@code nan(...)} and any trailing byte are rejected. Magnitudes beyond
 * the double range read as infinity, tiny ones as zero, as {@code strtod} reads them.</li>
 * </ul>
 * The reader never reads outside the array.
 *
 * <p>Instances are not needed; the class has no state and its methods may be called from any
 * thread.
 */
public final class ParameterBlock {
    private ParameterBlock() {
    }

    /** Two to the 53rd: integral doubles below it in magnitude are written as integers. */
    private static final double INTEGER_LIMIT = 0x1p53;

    /** Every item takes at least three bytes ("B1#"); used to bound the count early. */
    private static final int SMALLEST_ITEM = 3;

    /**
     * Writes the values as a parameter block.
     *
     * @param values Boolean, any Number (written through {@link Number#doubleValue()}),
     *               CharSequence (written as its UTF-8 bytes; an unpaired surrogate becomes
     *               {@code '?'}), byte[] (written as the string of exactly those bytes) or
     *               null (written as the empty string); a null array writes no values
     * @return the block, never null
     * @throws IllegalArgumentException if a value has another type; the message names its
     *                                  index and class
     */
    public static byte[] encode(Object... values) {
        int count = values == null ? 0 : values.length;
        ByteArrayOutputStream out = new ByteArrayOutputStream(8 + 8 * count);
        ascii(out, Integer.toString(count));
        out.write('#');
        for (int i = 0; i < count; i++) {
            Object value = values[i];
            if (value == null) {
                ascii(out, "S0*#");
            } else if (value instanceof Boolean) {
                ascii(out, ((Boolean) value) ? "B1#" : "B0#");
            } else if (value instanceof Number) {
                String text = numberText(((Number) value).doubleValue());
                out.write('N');
                ascii(out, Integer.toString(text.length()));
                out.write('*');
                ascii(out, text);
                out.write('#');
            } else if (value instanceof CharSequence) {
                stringItem(out, value.toString().getBytes(StandardCharsets.UTF_8));
            } else if (value instanceof byte[]) {
                stringItem(out, (byte[]) value);
            } else {
                throw new IllegalArgumentException("parameter " + i + " has the unsupported type "
                        + value.getClass().getName()
                        + " (accepted: Boolean, Number, CharSequence, byte[] and null)");
            }
        }
        return out.toByteArray();
    }

    /**
     * Reads a parameter block.
     *
     * @return one element per item, in block order: Boolean, Double or String (the payload
     *         decoded as UTF-8, malformed sequences replaced by U+FFFD)
     * @throws IllegalArgumentException if the block is null or malformed (see the class
     *                                  description)
     */
    public static Object[] decode(byte[] block) {
        return read(block, false);
    }

    /**
     * Reads a parameter block like {@link #decode}, but gives every string item as a byte[]
     * holding exactly its payload bytes.
     */
    public static Object[] decodeRaw(byte[] block) {
        return read(block, true);
    }

    static String numberText(double value) {
        if (Double.isNaN(value)) {
            return "nan";
        }
        if (Double.isInfinite(value)) {
            return value > 0 ? "inf" : "-inf";
        }
        if (Math.abs(value) < INTEGER_LIMIT && value == Math.rint(value)) {
            if (value == 0.0 && 1.0 / value < 0) {
                return "-0";
            }
            return Long.toString((long) value);
        }
        return Double.toString(value);
    }

    private static void ascii(ByteArrayOutputStream out, String text) {
        byte[] bytes = text.getBytes(StandardCharsets.US_ASCII);
        out.write(bytes, 0, bytes.length);
    }

    private static void stringItem(ByteArrayOutputStream out, byte[] payload) {
        out.write('S');
        ascii(out, Integer.toString(payload.length));
        out.write('*');
        out.write(payload, 0, payload.length);
        out.write('#');
    }

    private static Object[] read(byte[] block, boolean raw) {
        if (block == null) {
            throw new IllegalArgumentException("parameter block is null");
        }
        Reader reader = new Reader(block);
        reader.where = "head";
        int count = reader.decimal("the count");
        reader.expect('#', "'#' after the count");
        int remaining = block.length - reader.pos;
        if (count > remaining / SMALLEST_ITEM) {
            throw reader.fail("the count " + count + " is more than " + remaining
                    + " remaining bytes can hold", 0);
        }
        Object[] values = new Object[count];
        for (int i = 0; i < count; i++) {
            values[i] = reader.item(i, count, raw);
        }
        if (reader.pos != block.length) {
            throw malformed((block.length - reader.pos) + " byte(s) after the last item",
                    reader.pos);
        }
        return values;
    }

    private static IllegalArgumentException malformed(String what, int offset) {
        return new IllegalArgumentException(
                "malformed parameter block: " + what + " at byte offset " + offset);
    }

    private static String describe(byte b) {
        int c = b & 0xff;
        if (c > 0x20 && c < 0x7f) {
            return "'" + (char) c + "'";
        }
        return String.format("byte 0x%02x", c);
    }

    /** A cursor over one block; every access is bounds-checked against the array. */
    private static final class Reader {
        final byte[] bytes;
        int pos;
        /** The part being read, named in messages: "head" or "item 2 of 3". */
        String where;

        Reader(byte[] bytes) {
            this.bytes = bytes;
        }

        Object item(int index, int count, boolean raw) {
            where = "item " + (index + 1) + " of " + count;
            if (pos >= bytes.length) {
                throw malformed(where + " is missing: the block ends", pos);
            }
            int start = pos;
            byte tag = bytes[pos++];
            switch (tag) {
                case 'B': {
                    if (pos >= bytes.length) {
                        throw fail("boolean value missing: the block ends", pos);
                    }
                    byte value = bytes[pos];
                    if (value != '0' && value != '1') {
                        throw fail("boolean value must be '0' or '1', found " + describe(value),
                                pos);
                    }
                    pos++;
                    expect('#', "'#' closing the boolean");
                    return value == '1' ? Boolean.TRUE : Boolean.FALSE;
                }
                case 'N': {
                    int length = payload("the number length");
                    int textStart = pos;
                    String text = new String(bytes, textStart, length, StandardCharsets.ISO_8859_1);
                    pos += length;
                    expect('#', "'#' closing the number");
                    Double value = parseNumber(text);
                    if (value == null) {
                        throw fail("\"" + printable(text) + "\" is not a number", textStart);
                    }
                    return value;
                }
                case 'S': {
                    int length = payload("the string length");
                    int payloadStart = pos;
                    pos += length;
                    expect('#', "'#' closing the string");
                    return raw ? Arrays.copyOfRange(bytes, payloadStart, payloadStart + length)
                            : new String(bytes, payloadStart, length, StandardCharsets.UTF_8);
                }
                default:
                    throw fail("unknown tag " + describe(tag) + " (expected 'B', 'N' or 'S')",
                            start);
            }
        }

        /**
         * Reads "length *" and checks that the length's bytes and the closing byte after them
         * lie inside the block; leaves the cursor on the first payload byte.
         */
        int payload(String what) {
            int length = decimal(what);
            expect('*', "'*' after " + what);
            if (length > bytes.length - pos - 1) {
                throw fail(what + " " + length + " runs past the end of the block", pos);
            }
            return length;
        }

        int decimal(String what) {
            int start = pos;
            long value = 0;
            while (pos < bytes.length && bytes[pos] >= '0' && bytes[pos] <= '9') {
                if (pos > start && bytes[start] == '0') {
                    throw fail(what + " has a leading zero", start);
                }
                value = value * 10 + (bytes[pos] - '0');
                if (value > Integer.MAX_VALUE) {
                    throw fail(what + " is too large", start);
                }
                pos++;
            }
            if (pos == start) {
                throw fail(what + " is missing: expected a decimal digit, found "
                        + (pos < bytes.length ? describe(bytes[pos]) : "the end of the block"),
                        pos);
            }
            return (int) value;
        }

        void expect(char c, String what) {
            if (pos >= bytes.length) {
                throw fail("expected " + what + ", found the end of the block", pos);
            }
            if (bytes[pos] != c) {
                throw fail("expected " + what + ", found " + describe(bytes[pos]), pos);
            }
            pos++;
        }

        IllegalArgumentException fail(String what, int offset) {
            return malformed(where + ": " + what, offset);
        }
    }

    private static String printable(String text) {
        StringBuilder out = new StringBuilder();
        for (int i = 0; i < text.length(); i++) {
            char c = text.charAt(i);
            if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
                out.append(c);
            } else {
                out.append(String.format("\\x%02x", (int) c));
            }
        }
        return out.toString();
    }

    /**
     * Parses a number text as strtod reads a complete decimal number, or gives null when the
     * text is not one (see the class description for the accepted forms).
     */
    static Double parseNumber(String text) {
        int n = text.length();
        int i = 0;
        boolean negative = false;
        if (i < n && (text.charAt(i) == '+' || text.charAt(i) == '-')) {
            negative = text.charAt(i) == '-';
            i++;
        }
        String word = text.substring(i).toLowerCase(java.util.Locale.ROOT);
        if (word.equals("inf") || word.equals("infinity")) {
            return negative ? Double.NEGATIVE_INFINITY : Double.POSITIVE_INFINITY;
        }
        if (word.equals("nan")) {
            return Double.NaN;
        }
        int mantissaDigits = 0;
        while (i < n && isDigit(text.charAt(i))) {
            i++;
            mantissaDigits++;
        }
        if (i < n && text.charAt(i) == '.') {
            i++;
            while (i < n && isDigit(text.charAt(i))) {
                i++;
                mantissaDigits++;
            }
        }
        if (mantissaDigits == 0) {
            return null;
        }
        if (i < n && (text.charAt(i) == 'e' || text.charAt(i) == 'E')) {
            i++;
            if (i < n && (text.charAt(i) == '+' || text.charAt(i) == '-')) {
                i++;
            }
            int exponentDigits = 0;
            while (i < n && isDigit(text.charAt(i))) {
                i++;
                exponentDigits++;
            }
            if (exponentDigits == 0) {
                return null;
            }
        }
        if (i != n) {
            return null;
        }
        // The text is now plain decimal syntax, which Double.parseDouble reads with the same
        // correct rounding as strtod (overflow to infinity, underflow to zero included).
        return Double.parseDouble(text);
    }

    private static boolean isDigit(char c) {
        return c >= '0' && c <= '9';
    }
}
