package com.vantrixstudio.android.plugins.torvanel;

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
 * magnitude are written as plain integers ({@code "42"}, {@code "-7"}, {@code "-0"}); a value
 * that is the double nearest to a decimal with at most nine fraction digits, whose
 * digits stay below 2^53 as the shortest such decimal ({@code "1.5"}, {@code "-0.25"},
 * {@code "0.00001"}); NaN as {@code "nan"}, the infinities as {@code "inf"} and
 * {@code "-inf"}; every other value in the form of {@link Double#toString(double)} (for
 * example {@code "0.3333333333333333"} or {@code "1.0E300"}). The block is written straight
 * into an array of its exact size.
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
 * The reader never reads outside the array. Short decimal number texts and ASCII strings are
 * read without the general conversions, with the same results.
 *
 * <p>Instances are not needed; the class has no state and its methods may be called from any
 * thread.
 */
public final class ParameterBlock {
    private ParameterBlock() {
    }

    /** Two to the 53rd: every integer below it in magnitude is a double, exactly. */
    private static final double INTEGER_LIMIT = 0x1p53;

    /** The same limit as a long, for the digits of a number text read as an integer. */
    private static final long LONG_INTEGER_LIMIT = 1L << 53;

    /** Every item takes at least three bytes ("B1#"); used to bound the count early. */
    private static final int SMALLEST_ITEM = 3;

    /** The most fraction digits that the short decimal form of a number is tried with. */
    private static final int MAX_SCALE = 9;

    /** Powers of ten that are doubles exactly: 10^0 to 10^22. */
    private static final double[] POWERS_OF_TEN = {
        1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11,
        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22,
    };

    /** Strings shorter than this are copied char by char: quicker than a bulk copy. */
    private static final int SHORT_COPY = 16;

    /** The byte that Java's UTF-8 encoder writes for a surrogate without its partner. */
    private static final byte UNPAIRED_SURROGATE = '?';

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
    @SuppressWarnings("deprecation")
    public static byte[] encode(Object... values) {
        int count = values == null ? 0 : values.length;
        // First pass: the exact size, so that the block is written straight into its array.
        // Texts that only a String can give (other CharSequences, numbers in the general form)
        // are made once here and kept for the second pass. Bit i of ascii says that value i,
        // one of the first 64, is a String of ASCII chars only, whose bytes are its chars; bits
        // 4i to 4i+3 of scales hold the fraction digits of value i, one of the first 16, when
        // it is a number written in the short form.
        String[] texts = null;
        long ascii = 0;
        long scales = 0;
        long size = decimalLength(count) + 1;
        for (int i = 0; i < count; i++) {
            Object value = values[i];
            if (value == null) {
                size += 4;
            } else if (value instanceof Boolean) {
                size += 3;
            } else if (value instanceof Number) {
                double number = ((Number) value).doubleValue();
                int form = shortForm(number);
                int length = form & 0xff;
                if (form >= 0 && i < SCALE_SLOTS) {
                    scales |= (long) (form >>> 8) << (4 * i);
                }
                if (form < 0 || !isValueClass(value)) {
                    // A Number that might change between the passes (AtomicLong, a class of
                    // the caller's) is read once, here.
                    if (texts == null) {
                        texts = new String[count];
                    }
                    texts[i] = form < 0 ? generalNumberText(number) : numberText(number);
                    length = texts[i].length();
                }
                size += 3 + decimalLength(length) + length;
            } else if (value instanceof String) {
                String string = (String) value;
                int length = asciiLength(string);
                if (length < 0) {
                    length = utf8Length(string);
                } else if (i < Long.SIZE) {
                    ascii |= 1L << i;
                }
                size += itemSize(length);
            } else if (value instanceof CharSequence) {
                if (texts == null) {
                    texts = new String[count];
                }
                texts[i] = value.toString();
                size += itemSize(utf8Length(texts[i]));
            } else if (value instanceof byte[]) {
                size += itemSize(((byte[]) value).length);
            } else {
                throw new IllegalArgumentException("parameter " + i + " has the unsupported type "
                        + value.getClass().getName()
                        + " (accepted: Boolean, Number, CharSequence, byte[] and null)");
            }
        }
        if (size > Integer.MAX_VALUE - 8) {
            throw new OutOfMemoryError("parameter block of " + size + " bytes");
        }
        byte[] out = new byte[(int) size];
        int pos = writeDecimal(out, 0, count);
        out[pos++] = '#';
        for (int i = 0; i < count; i++) {
            Object value = values[i];
            String text = texts == null ? null : texts[i];
            if (value == null) {
                out[pos++] = 'S';
                out[pos++] = '0';
                out[pos++] = '*';
                out[pos++] = '#';
            } else if (value instanceof Boolean) {
                out[pos++] = 'B';
                out[pos++] = ((Boolean) value) ? (byte) '1' : (byte) '0';
                out[pos++] = '#';
            } else if (value instanceof Number) {
                out[pos++] = 'N';
                if (text == null) {
                    double number = ((Number) value).doubleValue();
                    int scale = i < SCALE_SLOTS ? (int) (scales >>> (4 * i)) & 0xf
                            : shortScale(number);
                    pos = writeShortNumberItem(out, pos, number, scale);
                } else {
                    pos = writeDecimal(out, pos, text.length());
                    out[pos++] = '*';
                    text.getBytes(0, text.length(), out, pos); // ASCII: each char as its byte
                    pos += text.length();
                }
                out[pos++] = '#';
            } else if (value instanceof byte[]) {
                byte[] payload = (byte[]) value;
                out[pos++] = 'S';
                pos = writeDecimal(out, pos, payload.length);
                out[pos++] = '*';
                System.arraycopy(payload, 0, out, pos, payload.length);
                pos += payload.length;
                out[pos++] = '#';
            } else {
                String string = text != null ? text : (String) value;
                out[pos++] = 'S';
                if (i < Long.SIZE && (ascii & (1L << i)) != 0) {
                    int length = string.length();
                    pos = writeDecimal(out, pos, length);
                    out[pos++] = '*';
                    if (length < SHORT_COPY) {
                        for (int c = 0; c < length; c++) {
                            out[pos + c] = (byte) string.charAt(c);
                        }
                    } else {
                        string.getBytes(0, length, out, pos);
                    }
                    pos += length;
                } else {
                    pos = writeDecimal(out, pos, utf8Length(string));
                    out[pos++] = '*';
                    pos = writeUtf8(out, pos, string);
                }
                out[pos++] = '#';
            }
        }
        return out;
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

    // ---- writing numbers ----

    /** The text {@link #encode} writes for a number. */
    static String numberText(double value) {
        int length = shortNumberLength(value);
        if (length < 0) {
            return generalNumberText(value);
        }
        byte[] text = new byte[length];
        writeShortNumber(text, 0, value);
        return new String(text, StandardCharsets.US_ASCII);
    }

    private static String generalNumberText(double value) {
        if (Double.isNaN(value)) {
            return "nan";
        }
        if (Double.isInfinite(value)) {
            return value > 0 ? "inf" : "-inf";
        }
        return Double.toString(value);
    }

    /**
     * The number of fraction digits of the short decimal form of the value, or -1 when it has
     * none. The form with k digits is the integer m = rint(value * 10^k) written with k of its
     * digits after the point; it is taken only when |m| < 2^53 and m / 10^k == value. Both m
     * and 10^k (k <= 22) are then doubles exactly, so the division is the correctly rounded
     * quotient of the decimal m * 10^-k, which is what strtod reads that text as: the text
     * reads back as exactly the value. The smallest such k gives the shortest text.
     */
    private static int shortScale(double value) {
        double magnitude = Math.abs(value);
        if (!(magnitude < INTEGER_LIMIT)) {
            return -1; // NaN, an infinity, or too large for the digits to fit 53 bits
        }
        if (value == Math.rint(value)) {
            return 0;
        }
        for (int k = 1; k <= MAX_SCALE; k++) {
            double scaled = Math.rint(magnitude * POWERS_OF_TEN[k]);
            if (!(scaled < INTEGER_LIMIT)) {
                return -1;
            }
            if (scaled / POWERS_OF_TEN[k] == magnitude) {
                return k;
            }
        }
        return -1;
    }

    /** The byte length of the short decimal form of the value, or -1 when it has none. */
    private static int shortNumberLength(double value) {
        int form = shortForm(value);
        return form < 0 ? -1 : form & 0xff;
    }

    /** How many values {@link #encode} keeps the scale of between its passes. */
    private static final int SCALE_SLOTS = 16;

    /**
     * The short decimal form of the value as its scale times 256 plus its byte length, or -1
     * when it has none.
     */
    private static int shortForm(double value) {
        double magnitude = Math.abs(value);
        long digits = (long) magnitude;
        int scale = 0;
        int length;
        if (digits == magnitude && magnitude < INTEGER_LIMIT) {
            length = decimalLength(digits); // an integer, the commonest case, has no point
        } else {
            scale = shortScale(value);
            if (scale < 0) {
                return -1;
            }
            digits = (long) Math.rint(magnitude * POWERS_OF_TEN[scale]);
            length = Math.max(decimalLength(digits), scale + 1) + 1; // the point
        }
        if (Double.doubleToRawLongBits(value) < 0) {
            length++; // the sign, "-0" included
        }
        return scale << 8 | length;
    }

    /**
     * Whether the Number is of one of the common platform classes whose instances never
     * change, so that {@link #encode} may read it in both passes.
     */
    private static boolean isValueClass(Object number) {
        Class<?> type = number.getClass();
        return type == Double.class || type == Integer.class || type == Long.class;
    }

    /** Writes the short decimal form of a value that has one; returns the end position. */
    private static int writeShortNumber(byte[] out, int pos, double value) {
        int scale = shortScale(value);
        long digits = (long) Math.rint(Math.abs(value) * POWERS_OF_TEN[scale]);
        int digitCount = Math.max(decimalLength(digits), scale + 1);
        return writeShortDigits(out, pos, Double.doubleToRawLongBits(value) < 0, digits, scale,
                digitCount);
    }

    /**
     * Writes the length, the '*' and the short decimal form of a value that has one, of the
     * given scale, as a number item holds them; returns the end position.
     */
    private static int writeShortNumberItem(byte[] out, int pos, double value, int scale) {
        double magnitude = Math.abs(value);
        long digits = scale == 0 ? (long) magnitude
                : (long) Math.rint(magnitude * POWERS_OF_TEN[scale]);
        boolean negative = Double.doubleToRawLongBits(value) < 0;
        int digitCount = Math.max(decimalLength(digits), scale + 1);
        int length = digitCount + (scale > 0 ? 1 : 0) + (negative ? 1 : 0);
        pos = writeDecimal(out, pos, length);
        out[pos++] = '*';
        return writeShortDigits(out, pos, negative, digits, scale, digitCount);
    }

    /**
     * Writes the sign and the digitCount digits of digits (leading zeros included), scale of
     * them after the point; returns the end position.
     */
    private static int writeShortDigits(byte[] out, int pos, boolean negative, long digits,
            int scale, int digitCount) {
        if (negative) {
            out[pos++] = '-';
        }
        int end = pos + digitCount + (scale > 0 ? 1 : 0);
        int at = end;
        if (scale > 0) {
            for (int written = 0; written < scale; written++) {
                long rest = digits / 10;
                out[--at] = (byte) ('0' + (int) (digits - rest * 10));
                digits = rest;
            }
            out[--at] = '.';
        }
        writeDigitsBefore(out, at, digits);
        return end;
    }

    /** The two digits of each value from 0 to 99, tens then ones. */
    private static final byte[] DIGIT_PAIRS = new byte[200];

    static {
        for (int i = 0; i < 100; i++) {
            DIGIT_PAIRS[2 * i] = (byte) ('0' + i / 10);
            DIGIT_PAIRS[2 * i + 1] = (byte) ('0' + i % 10);
        }
    }

    /**
     * Writes the decimal digits of a value of zero or more so that they end just before end;
     * returns where they start.
     */
    private static int writeDigitsBefore(byte[] out, int end, long value) {
        int at = end;
        while (value > Integer.MAX_VALUE) {
            long rest = value / 100;
            int pair = 2 * (int) (value - rest * 100);
            out[--at] = DIGIT_PAIRS[pair + 1];
            out[--at] = DIGIT_PAIRS[pair];
            value = rest;
        }
        // The rest in int arithmetic, which is quicker.
        int small = (int) value;
        while (small >= 100) {
            int rest = small / 100;
            int pair = 2 * (small - rest * 100);
            out[--at] = DIGIT_PAIRS[pair + 1];
            out[--at] = DIGIT_PAIRS[pair];
            small = rest;
        }
        if (small >= 10) {
            out[--at] = DIGIT_PAIRS[2 * small + 1];
            out[--at] = DIGIT_PAIRS[2 * small];
        } else {
            out[--at] = (byte) ('0' + small);
        }
        return at;
    }

    // ---- writing decimals and strings ----

    /** The number of decimal digits of a value of zero or more, by comparisons only. */
    private static int decimalLength(long value) {
        if (value < 100000L) {
            return value < 100L ? (value < 10L ? 1 : 2)
                    : value < 1000L ? 3 : value < 10000L ? 4 : 5;
        }
        int length = 6;
        for (long bound = 1000000L; length < 19 && value >= bound; bound *= 10) {
            length++;
        }
        return length;
    }

    /** Writes a value of zero or more in decimal; returns the end position. */
    private static int writeDecimal(byte[] out, int pos, int value) {
        int end = pos + decimalLength(value);
        writeDigitsBefore(out, end, value);
        return end;
    }

    private static long itemSize(int payloadLength) {
        return 3L + decimalLength(payloadLength) + payloadLength;
    }

    /** The length of the text when every char is ASCII (below 0x80), else -1. */
    static int asciiLength(String text) {
        int n = text.length();
        for (int i = 0; i < n; i++) {
            if (text.charAt(i) >= 0x80) {
                return -1;
            }
        }
        return n;
    }

    /** The byte length of the text in UTF-8, each unpaired surrogate counted as one byte. */
    static int utf8Length(String text) {
        int n = text.length();
        long length = n;
        for (int i = 0; i < n; i++) {
            char c = text.charAt(i);
            if (c >= 0x80) {
                if (c < 0x800) {
                    length += 1;
                } else if (Character.isHighSurrogate(c) && i + 1 < n
                        && Character.isLowSurrogate(text.charAt(i + 1))) {
                    length += 2; // four bytes for the two chars
                    i++;
                } else if (!Character.isSurrogate(c)) {
                    length += 2;
                }
            }
        }
        if (length > Integer.MAX_VALUE) {
            throw new OutOfMemoryError("string of " + length + " UTF-8 bytes");
        }
        return (int) length;
    }

    /** Writes the text in UTF-8 as {@link String#getBytes} does; returns the end position. */
    static int writeUtf8(byte[] out, int pos, String text) {
        int n = text.length();
        for (int i = 0; i < n; i++) {
            char c = text.charAt(i);
            if (c < 0x80) {
                out[pos++] = (byte) c;
            } else if (c < 0x800) {
                out[pos++] = (byte) (0xc0 | (c >> 6));
                out[pos++] = (byte) (0x80 | (c & 0x3f));
            } else if (Character.isSurrogate(c)) {
                char low = i + 1 < n ? text.charAt(i + 1) : 0;
                if (Character.isHighSurrogate(c) && Character.isLowSurrogate(low)) {
                    int code = Character.toCodePoint(c, low);
                    out[pos++] = (byte) (0xf0 | (code >> 18));
                    out[pos++] = (byte) (0x80 | ((code >> 12) & 0x3f));
                    out[pos++] = (byte) (0x80 | ((code >> 6) & 0x3f));
                    out[pos++] = (byte) (0x80 | (code & 0x3f));
                    i++;
                } else {
                    out[pos++] = UNPAIRED_SURROGATE;
                }
            } else {
                out[pos++] = (byte) (0xe0 | (c >> 12));
                out[pos++] = (byte) (0x80 | ((c >> 6) & 0x3f));
                out[pos++] = (byte) (0x80 | (c & 0x3f));
            }
        }
        return pos;
    }

    // ---- reading ----

    /** The item index that stands for the head in messages. */
    private static final int HEAD = -1;

    private static Object[] read(byte[] block, boolean raw) {
        if (block != null) {
            Object[] values = readWellFormed(block, raw);
            if (values != null) {
                return values;
            }
        }
        return readChecked(block, raw);
    }

    /**
     * Reads a block that follows the grammar, with no more work than that takes: no message is
     * prepared and nothing is allocated beyond the values and their array. Gives null, having
     * thrown nothing, for a block that does not follow the grammar (or a value it cannot read),
     * which {@link #readChecked} then reads again to say what is wrong and where. It accepts
     * only what {@link #readChecked} accepts, and gives the same values.
     */
    static Object[] readWellFormed(byte[] block, boolean raw) {
        final int n = block.length;
        if (n < 2) {
            return null;
        }
        // The count: plain digits (a single "0", or no leading zero), then '#'.
        int pos = 0;
        long count = block[0] - '0';
        if (count < 0 || count > 9) {
            return null;
        }
        pos = 1;
        if (count != 0) {
            while (pos < n) {
                int digit = block[pos] - '0';
                if (digit < 0 || digit > 9) {
                    break;
                }
                count = count * 10 + digit;
                if (count > n) {
                    return null;
                }
                pos++;
            }
        }
        if (pos >= n || block[pos] != '#') {
            return null;
        }
        pos++;
        if (count > (n - pos) / SMALLEST_ITEM) {
            return null;
        }
        Object[] values = new Object[(int) count];
        for (int i = 0; i < values.length; i++) {
            if (pos > n - SMALLEST_ITEM) {
                return null;
            }
            byte tag = block[pos];
            if (tag == 'B') {
                byte value = block[pos + 1];
                if (block[pos + 2] != '#') {
                    return null;
                }
                if (value == '1') {
                    values[i] = Boolean.TRUE;
                } else if (value == '0') {
                    values[i] = Boolean.FALSE;
                } else {
                    return null;
                }
                pos += 3;
                continue;
            }
            if (tag != 'N' && tag != 'S') {
                return null;
            }
            // "length *": at least one digit is there (pos + 1 < n - 1).
            int at = pos + 1;
            long length = block[at] - '0';
            if (length < 0 || length > 9) {
                return null;
            }
            at++;
            if (length != 0) {
                while (at < n) {
                    int digit = block[at] - '0';
                    if (digit < 0 || digit > 9) {
                        break;
                    }
                    length = length * 10 + digit;
                    if (length > n) {
                        return null;
                    }
                    at++;
                }
            }
            if (at >= n || block[at] != '*') {
                return null;
            }
            int start = at + 1;
            if (length > n - start - 1) {
                return null;
            }
            int end = start + (int) length;
            if (block[end] != '#') {
                return null;
            }
            Object value;
            if (tag == 'N') {
                double number = shortDecimal(block, start, end);
                if (number == number) {
                    value = number;
                } else {
                    value = parseNumber(
                            new String(block, start, end - start, StandardCharsets.ISO_8859_1));
                    if (value == null) {
                        return null;
                    }
                }
            } else if (raw) {
                value = Arrays.copyOfRange(block, start, end);
            } else {
                value = string(block, start, end - start);
            }
            values[i] = value;
            pos = end + 1;
        }
        return pos == n ? values : null;
    }

    /**
     * Reads a block checking each step, and throws for the first thing in it that does not
     * follow the grammar, naming it and its offset.
     */
    static Object[] readChecked(byte[] block, boolean raw) {
        if (block == null) {
            throw new IllegalArgumentException("parameter block is null");
        }
        int end = digitsEnd(block, 0);
        int count = decimal(block, 0, end, "the count", HEAD, 0);
        int pos = expect(block, end, '#', "'#' after the count", HEAD, 0);
        int remaining = block.length - pos;
        if (count > remaining / SMALLEST_ITEM) {
            throw fail("the count " + count + " is more than " + remaining
                    + " remaining bytes can hold", 0, HEAD, 0);
        }
        Object[] values = new Object[count];
        for (int i = 0; i < count; i++) {
            if (pos >= block.length) {
                throw malformed(where(i, count) + " is missing: the block ends", pos);
            }
            int start = pos;
            byte tag = block[pos++];
            switch (tag) {
                case 'B': {
                    if (pos >= block.length) {
                        throw fail("boolean value missing: the block ends", pos, i, count);
                    }
                    byte value = block[pos];
                    if (value != '0' && value != '1') {
                        throw fail("boolean value must be '0' or '1', found " + describe(value),
                                pos, i, count);
                    }
                    pos = expect(block, pos + 1, '#', "'#' closing the boolean", i, count);
                    values[i] = value == '1' ? Boolean.TRUE : Boolean.FALSE;
                    break;
                }
                case 'N': {
                    int textStart = payloadStart(block, pos, "the number length", i, count);
                    int length = payloadLength(block, pos, textStart);
                    pos = expect(block, textStart + length, '#', "'#' closing the number", i,
                            count);
                    values[i] = number(block, textStart, length, i, count);
                    break;
                }
                case 'S': {
                    int payloadStart = payloadStart(block, pos, "the string length", i, count);
                    int length = payloadLength(block, pos, payloadStart);
                    pos = expect(block, payloadStart + length, '#', "'#' closing the string", i,
                            count);
                    values[i] = raw ? Arrays.copyOfRange(block, payloadStart, payloadStart + length)
                            : string(block, payloadStart, length);
                    break;
                }
                default:
                    throw fail("unknown tag " + describe(tag) + " (expected 'B', 'N' or 'S')",
                            start, i, count);
            }
        }
        if (pos != block.length) {
            throw malformed((block.length - pos) + " byte(s) after the last item", pos);
        }
        return values;
    }

    /**
     * Reads "length *" at pos and checks that the payload and the closing byte after it lie
     * inside the block; returns the position of the first payload byte.
     */
    private static int payloadStart(byte[] block, int pos, String what, int index, int count) {
        int end = digitsEnd(block, pos);
        int length = decimal(block, pos, end, what, index, count);
        int start = expect(block, end, '*', "'*' after " + what, index, count);
        if (length > block.length - start - 1) {
            throw fail(what + " " + length + " runs past the end of the block", start, index,
                    count);
        }
        return start;
    }

    /** The length whose digits run from pos to just before the '*' ahead of payloadStart. */
    private static int payloadLength(byte[] block, int pos, int payloadStart) {
        int length = 0;
        for (int at = pos; at < payloadStart - 1; at++) {
            length = length * 10 + (block[at] - '0');
        }
        return length;
    }

    private static int digitsEnd(byte[] block, int pos) {
        while (pos < block.length && block[pos] >= '0' && block[pos] <= '9') {
            pos++;
        }
        return pos;
    }

    /** The plain decimal from start to end (the end of its digits). */
    private static int decimal(byte[] block, int start, int end, String what, int index,
            int count) {
        if (end == start) {
            throw fail(what + " is missing: expected a decimal digit, found "
                    + (start < block.length ? describe(block[start]) : "the end of the block"),
                    start, index, count);
        }
        if (block[start] == '0' && end - start > 1) {
            throw fail(what + " has a leading zero", start, index, count);
        }
        long value = 0;
        for (int at = start; at < end; at++) {
            value = value * 10 + (block[at] - '0');
            if (value > Integer.MAX_VALUE) {
                throw fail(what + " is too large", start, index, count);
            }
        }
        return (int) value;
    }

    private static int expect(byte[] block, int pos, char c, String what, int index, int count) {
        if (pos >= block.length) {
            throw fail("expected " + what + ", found the end of the block", pos, index, count);
        }
        if (block[pos] != c) {
            throw fail("expected " + what + ", found " + describe(block[pos]), pos, index, count);
        }
        return pos + 1;
    }

    private static Double number(byte[] block, int start, int length, int index, int count) {
        double value = shortDecimal(block, start, start + length);
        if (!Double.isNaN(value)) {
            return value;
        }
        String text = new String(block, start, length, StandardCharsets.ISO_8859_1);
        Double parsed = parseNumber(text);
        if (parsed == null) {
            throw fail("\"" + printable(text) + "\" is not a number", start, index, count);
        }
        return parsed;
    }

    /**
     * The payload as a String: ASCII bytes are taken as they are, anything else goes through
     * the UTF-8 decoder, which replaces what is not UTF-8 by U+FFFD.
     */
    @SuppressWarnings("deprecation")
    private static String string(byte[] block, int start, int length) {
        for (int at = start, end = start + length; at < end; at++) {
            if (block[at] < 0) {
                return new String(block, start, length, StandardCharsets.UTF_8);
            }
        }
        // Every byte is below 0x80, so each is the char of the same value.
        return new String(block, 0, start, length);
    }

    /**
     * Reads a number text of the form digits, optional point and digits, optional exponent,
     * when it is exact to do so without the general parser: the digits, read as an integer m,
     * are below 2^53 and the decimal exponent e is within 10^22 either way. Then m and 10^|e|
     * are doubles exactly and their product or quotient is correctly rounded, which is how
     * strtod reads the text. Gives NaN (which no such text reads as) for any other text, which
     * the general path then reads or rejects.
     */
    static double shortDecimal(byte[] text, int start, int end) {
        int at = start;
        boolean negative = false;
        if (at < end && (text[at] == '-' || text[at] == '+')) {
            negative = text[at] == '-';
            at++;
        }
        long digits = 0;
        int digitCount = 0;
        int fractionDigits = 0;
        while (at < end && text[at] >= '0' && text[at] <= '9') {
            digits = digits * 10 + (text[at++] - '0');
            if (++digitCount > 17) {
                return Double.NaN;
            }
        }
        if (at < end && text[at] == '.') {
            at++;
            while (at < end && text[at] >= '0' && text[at] <= '9') {
                digits = digits * 10 + (text[at++] - '0');
                fractionDigits++;
                if (++digitCount > 17) {
                    return Double.NaN;
                }
            }
        }
        if (digitCount == 0 || digits >= LONG_INTEGER_LIMIT) {
            return Double.NaN;
        }
        int exponent = 0;
        if (at < end && (text[at] == 'e' || text[at] == 'E')) {
            at++;
            boolean negativeExponent = false;
            if (at < end && (text[at] == '-' || text[at] == '+')) {
                negativeExponent = text[at] == '-';
                at++;
            }
            int exponentStart = at;
            while (at < end && text[at] >= '0' && text[at] <= '9') {
                exponent = exponent * 10 + (text[at++] - '0');
                if (at - exponentStart > 4) {
                    return Double.NaN;
                }
            }
            if (at == exponentStart) {
                return Double.NaN;
            }
            if (negativeExponent) {
                exponent = -exponent;
            }
        }
        if (at != end) {
            return Double.NaN;
        }
        exponent -= fractionDigits;
        double value = digits;
        if (digits == 0) {
            value = 0;
        } else if (exponent > 0) {
            if (exponent > 22) {
                return Double.NaN;
            }
            value *= POWERS_OF_TEN[exponent];
        } else if (exponent < 0) {
            if (exponent < -22) {
                return Double.NaN;
            }
            value /= POWERS_OF_TEN[-exponent];
        }
        return negative ? -value : value;
    }

    private static String where(int index, int count) {
        return index == HEAD ? "head" : "item " + (index + 1) + " of " + count;
    }

    private static IllegalArgumentException fail(String what, int offset, int index, int count) {
        return malformed(where(index, count) + ": " + what, offset);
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
