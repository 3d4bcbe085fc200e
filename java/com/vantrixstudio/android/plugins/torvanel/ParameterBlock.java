package com.vantrixstudio.android.plugins.torvanel;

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
 * The reader never reads outside the array. Exact decimals (number texts of at most 17 digits
 * whose value and power of ten are doubles exactly) and ASCII strings are read without the
 * general conversions, with the same results.
 *
 * <p>Instances are not needed; the class has no state and its methods may be called from any
 * thread.
 */
public final class ParameterBlock {
    private ParameterBlock() {
    }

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
        return BlockWriter.write(values, true);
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
        return BlockReader.read(block, false);
    }

    /**
     * Reads a parameter block like {@link #decode}, but gives every string item as a byte[]
     * holding exactly its payload bytes.
     */
    public static Object[] decodeRaw(byte[] block) {
        return BlockReader.read(block, true);
    }
}
