package com.vantrixstudio.android.plugins.torvanel;

import java.nio.charset.StandardCharsets;

/**
 * The number texts of parameter blocks, and the decimal digits of their counts and lengths.
 *
 * <p><b>Writing.</b> A number is written in its <em>fixed-point form</em> when it has one: the
 * integer m = rint(|value| * 10^k) written with k of its digits after the point (k is the
 * form's <em>scale</em>; none and no point when k is 0), for the smallest k from 0 to
 * {@link #MAX_SCALE} such that m < 2^53 and m / 10^k == |value|. Both m and 10^k (k <= 22) are
 * then doubles exactly, so the division is the correctly rounded quotient of the decimal
 * m * 10^-k, which is what strtod reads that text as: the text reads back as exactly the
 * value, and the smallest k gives the shortest such text. Every other number is written in
 * its general form: {@code "nan"}, {@code "inf"}, {@code "-inf"} or
 * {@link Double#toString(double)}.
 *
 * <p><b>Reading.</b> A text that is an <em>exact decimal</em> is converted with a single
 * double operation: an optional sign, digits with at most one point among them, at most 17
 * digits whose integer M is below 2^53, and an optional exponent of at most four digits, such
 * that the power of ten 10^e (the exponent less the fraction digits) has |e| <= 22 (or M is
 * 0). M and 10^|e| are then doubles exactly and M * 10^e or M / 10^-e is correctly rounded,
 * which is how strtod reads the text. Every other text goes through {@link #parseNumber},
 * which gives the same results for exact decimals.
 */
final class NumberText {
    private NumberText() {
    }

    /** Two to the 53rd: every integer below it in magnitude is a double, exactly. */
    private static final double INTEGER_LIMIT = 0x1p53;

    /** The same limit as a long, for the digits of a number text read as an integer. */
    private static final long LONG_INTEGER_LIMIT = 1L << 53;

    /** The largest power of ten that is a double exactly. */
    static final int MAX_EXACT_POWER = 22;

    /** Powers of ten that are doubles exactly: 10^0 to 10^MAX_EXACT_POWER. */
    private static final double[] POWERS_OF_TEN = {
        1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11,
        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22,
    };

    /**
     * The most fraction digits that the fixed-point form of a number is tried with. At most
     * {@link #MAX_EXACT_POWER}; the writer's limits (see {@link BlockWriter}) hold it lower.
     */
    static final int MAX_SCALE = 9;

    /**
     * The most chars of a fixed-point form: a sign, the 16 digits of an integer below 2^53 (a
     * form with a scale has at most MAX_SCALE + 1), and a point. At most two digits long.
     */
    static final int MAX_FIXED_POINT_LENGTH = 18;

    static {
        if (MAX_SCALE + 1 > 16 || MAX_FIXED_POINT_LENGTH > 99) {
            throw new ExceptionInInitializerError("the fixed-point forms outgrow their room");
        }
    }

    // ---- writing numbers ----

    /** The text {@link ParameterBlock#encode} writes for a number. */
    static String numberText(double value) {
        int scale = fixedPointScale(value);
        return scale < 0 ? generalNumberText(value) : fixedPointText(value, scale);
    }

    /** The general form of a number: the text of one that has no fixed-point form. */
    static String generalNumberText(double value) {
        if (Double.isNaN(value)) {
            return "nan";
        }
        if (Double.isInfinite(value)) {
            return value > 0 ? "inf" : "-inf";
        }
        return Double.toString(value);
    }

    /**
     * The scale of the fixed-point form of the value (see the class description), from 0 to
     * {@link #MAX_SCALE}, or -1 when it has none.
     */
    static int fixedPointScale(double value) {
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

    /** The digits m of the fixed-point form of the given scale of a value of that scale. */
    private static long fixedPointDigits(double magnitude, int scale) {
        return scale == 0 ? (long) magnitude : (long) Math.rint(magnitude * POWERS_OF_TEN[scale]);
    }

    /**
     * The byte length of the fixed-point form of a value, given its scale (that of
     * {@link #fixedPointScale}, not -1).
     */
    static int fixedPointLength(double value, int scale) {
        long digits = fixedPointDigits(Math.abs(value), scale);
        int length = Math.max(decimalLength(digits), scale + 1) + (scale > 0 ? 1 : 0);
        return Double.doubleToRawLongBits(value) < 0 ? length + 1 : length; // "-0" included
    }

    /** The fixed-point form of a value, given its scale (that of {@link #fixedPointScale}). */
    private static String fixedPointText(double value, int scale) {
        byte[] text = new byte[fixedPointLength(value, scale)];
        long digits = fixedPointDigits(Math.abs(value), scale);
        writeFixedPoint(text, 0, Double.doubleToRawLongBits(value) < 0, digits, scale,
                Math.max(decimalLength(digits), scale + 1));
        return new String(text, StandardCharsets.US_ASCII);
    }

    /**
     * Writes the length, the '*' and the fixed-point form of a value, given its scale (that of
     * {@link #fixedPointScale}, not -1), as a number item holds them; returns the end position.
     */
    static int writeFixedPointItem(byte[] out, int pos, double value, int scale) {
        long digits = fixedPointDigits(Math.abs(value), scale);
        return writeFixedPointDigits(out, pos, value, digits, scale);
    }

    /**
     * Writes the length, the '*' and the fixed-point form of a value as
     * {@link #writeFixedPointItem(byte[], int, double, int)} does with the scale of
     * {@link #fixedPointScale}, finding the scale and the digits in one go; returns the end
     * position, or -1, having written nothing, when the value has no fixed-point form.
     */
    static int writeFixedPointItem(byte[] out, int pos, double value) {
        double magnitude = Math.abs(value);
        if (!(magnitude < INTEGER_LIMIT)) {
            return -1;
        }
        int scale = 0;
        long digits;
        if (magnitude == Math.rint(magnitude)) {
            digits = (long) magnitude;
        } else {
            digits = -1;
            for (scale = 1; scale <= MAX_SCALE; scale++) {
                double scaled = Math.rint(magnitude * POWERS_OF_TEN[scale]);
                if (!(scaled < INTEGER_LIMIT)) {
                    return -1;
                }
                if (scaled / POWERS_OF_TEN[scale] == magnitude) {
                    digits = (long) scaled;
                    break;
                }
            }
            if (digits < 0) {
                return -1;
            }
        }
        return writeFixedPointDigits(out, pos, value, digits, scale);
    }

    /**
     * Writes the length, the '*' and the fixed-point form of the value whose magnitude has
     * these digits at this scale; returns the end position.
     */
    private static int writeFixedPointDigits(byte[] out, int pos, double value, long digits,
            int scale) {
        boolean negative = Double.doubleToRawLongBits(value) < 0;
        int digitCount = Math.max(decimalLength(digits), scale + 1);
        int length = digitCount + (scale > 0 ? 1 : 0) + (negative ? 1 : 0);
        pos = writeDecimal(out, pos, length);
        out[pos++] = '*';
        return writeFixedPoint(out, pos, negative, digits, scale, digitCount);
    }

    /**
     * Writes the sign and the digitCount digits of digits (leading zeros included), scale of
     * them after the point; returns the end position.
     */
    private static int writeFixedPoint(byte[] out, int pos, boolean negative, long digits,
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

    // ---- writing decimal digits ----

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

    /**
     * The number of decimal digits of a value of zero or more, by comparisons only. It is also
     * the number of digits of a count or length that has no leading zero.
     */
    static int decimalLength(long value) {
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
    static int writeDecimal(byte[] out, int pos, int value) {
        if (value < 10) {
            out[pos] = (byte) ('0' + value); // most counts and lengths: one digit
            return pos + 1;
        }
        int end = pos + decimalLength(value);
        writeDigitsBefore(out, end, value);
        return end;
    }

    // ---- reading numbers ----

    /**
     * The number that the bytes from start to end are the text of, or null when they are not
     * a number text (see the class description of {@link ParameterBlock} for the accepted
     * forms).
     */
    static Double readNumber(byte[] text, int start, int end) {
        double value = readExactDecimal(text, start, end);
        if (value == value) {
            return value;
        }
        return parseNumber(new String(text, start, end - start, StandardCharsets.ISO_8859_1));
    }

    /**
     * Reads the bytes from start to end, at most 15 of them, when they are digits with at most
     * one point between two of them ({@code "42"}, {@code "1.5"}), the texts that the writer
     * gives most numbers; gives NaN for any other text, which {@link #readNumber} then reads.
     * Such a text is an exact decimal, read here as {@link #readExactDecimal} reads it.
     */
    static double readPlainDecimal(byte[] text, int start, int end) {
        if (end - start > 15) {
            return Double.NaN;
        }
        long digits = 0;
        int point = -1;
        for (int at = start; at < end; at++) {
            int digit = text[at] - '0';
            if (digit >= 0 && digit <= 9) {
                digits = digits * 10 + digit;
            } else if (text[at] == '.' && point < 0 && at > start && at < end - 1) {
                point = at;
            } else {
                return Double.NaN;
            }
        }
        if (start == end) {
            return Double.NaN;
        }
        double value = digits;
        return point < 0 || digits == 0 ? value : value / POWERS_OF_TEN[end - point - 1];
    }

    /**
     * Reads the bytes from start to end when they are an exact decimal (see the class
     * description), and gives NaN, which no exact decimal reads as, for any other text: then
     * {@link #parseNumber} reads or rejects it.
     */
    static double readExactDecimal(byte[] text, int start, int end) {
        int at = start;
        boolean negative = false;
        if (at < end && (text[at] == '-' || text[at] == '+')) {
            negative = text[at] == '-';
            at++;
        }
        // The digits, with at most one point among them.
        long digits = 0;
        int digitCount = 0;
        int wholeDigits = -1; // the digits before the point, once the point is met
        while (at < end) {
            int digit = text[at] - '0';
            if (digit >= 0 && digit <= 9) {
                digits = digits * 10 + digit;
                if (++digitCount > 17) {
                    return Double.NaN;
                }
            } else if (text[at] == '.' && wholeDigits < 0) {
                wholeDigits = digitCount;
            } else {
                break;
            }
            at++;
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
        if (wholeDigits >= 0) {
            exponent -= digitCount - wholeDigits; // the fraction digits
        }
        double value = digits;
        if (digits == 0) {
            value = 0;
        } else if (exponent > 0) {
            if (exponent > MAX_EXACT_POWER) {
                return Double.NaN;
            }
            value *= POWERS_OF_TEN[exponent];
        } else if (exponent < 0) {
            if (exponent < -MAX_EXACT_POWER) {
                return Double.NaN;
            }
            value /= POWERS_OF_TEN[-exponent];
        }
        return negative ? -value : value;
    }

    /**
     * Parses a number text as strtod reads a complete decimal number, or gives null when the
     * text is not one (see the class description of {@link ParameterBlock} for the accepted
     * forms).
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
        int wholeEnd = digitsEnd(text, i);
        int mantissaDigits = wholeEnd - i;
        i = wholeEnd;
        if (i < n && text.charAt(i) == '.') {
            int fractionEnd = digitsEnd(text, i + 1);
            mantissaDigits += fractionEnd - (i + 1);
            i = fractionEnd;
        }
        if (mantissaDigits == 0) {
            return null;
        }
        if (i < n && (text.charAt(i) == 'e' || text.charAt(i) == 'E')) {
            i++;
            if (i < n && (text.charAt(i) == '+' || text.charAt(i) == '-')) {
                i++;
            }
            int exponentEnd = digitsEnd(text, i);
            if (exponentEnd == i) {
                return null;
            }
            i = exponentEnd;
        }
        if (i != n) {
            return null;
        }
        // The text is now plain decimal syntax, which Double.parseDouble reads with the same
        // correct rounding as strtod (overflow to infinity, underflow to zero included).
        return Double.parseDouble(text);
    }

    /** Where the run of decimal digits of the text that starts at i ends. */
    private static int digitsEnd(String text, int i) {
        int n = text.length();
        while (i < n && text.charAt(i) >= '0' && text.charAt(i) <= '9') {
            i++;
        }
        return i;
    }

    // ---- checking number texts ----

    // The kinds of number text that numberKind tells apart.
    static final int NOT_A_NUMBER = 0;
    static final int A_NUMBER = 1;
    static final int NAN = 2;

    /** Whether the bytes are digits with at most one point between two of them. */
    static boolean isPlainNumber(byte[] text, int start, int end) {
        if (start == end) {
            return false;
        }
        boolean point = false;
        for (int at = start; at < end; at++) {
            byte b = text[at];
            if (b < '0' || b > '9') {
                if (b != '.' || point || at == start || at == end - 1) {
                    return false;
                }
                point = true;
            }
        }
        return true;
    }

    /**
     * Whether the bytes from start to end are a number text as {@link ParameterBlock#decode}
     * accepts it (see its class description), and whether it is NaN; allocates nothing.
     */
    static int numberKind(byte[] text, int start, int end) {
        int i = start;
        if (i < end && (text[i] == '+' || text[i] == '-')) {
            i++;
        }
        if (isWord(text, i, end, "inf") || isWord(text, i, end, "infinity")) {
            return A_NUMBER;
        }
        if (isWord(text, i, end, "nan")) {
            return NAN;
        }
        int digits = 0;
        while (i < end && isDigit(text[i])) {
            i++;
            digits++;
        }
        if (i < end && text[i] == '.') {
            i++;
            while (i < end && isDigit(text[i])) {
                i++;
                digits++;
            }
        }
        if (digits == 0) {
            return NOT_A_NUMBER;
        }
        if (i < end && (text[i] == 'e' || text[i] == 'E')) {
            i++;
            if (i < end && (text[i] == '+' || text[i] == '-')) {
                i++;
            }
            int exponentStart = i;
            while (i < end && isDigit(text[i])) {
                i++;
            }
            if (i == exponentStart) {
                return NOT_A_NUMBER;
            }
        }
        return i == end ? A_NUMBER : NOT_A_NUMBER;
    }

    private static boolean isDigit(byte b) {
        return b >= '0' && b <= '9';
    }

    /** Whether the bytes from start to end are the word, a lower-case one, in any case. */
    private static boolean isWord(byte[] text, int start, int end, String word) {
        if (end - start != word.length()) {
            return false;
        }
        for (int i = 0; i < word.length(); i++) {
            // Of the bytes, only the word's letters in either case give them with bit 5 set.
            if ((text[start + i] | 0x20) != word.charAt(i)) {
                return false;
            }
        }
        return true;
    }
}
