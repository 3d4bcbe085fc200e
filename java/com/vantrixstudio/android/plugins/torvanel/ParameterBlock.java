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
 * {@code '#'} and {@code '*'} included) and length counts them;</li>
 * <li>table: {@code "T" n "*" m "#"} followed by {@code n} values, the sequence (Lua keys 1 to
 * n, in order), then {@code m} pairs, each a key item then a value item. A key is a boolean,
 * number or string item, never a table; a value is any item, a table included (tables nest).
 * For example the list [1, 2] is {@code "T2*0#N1*1#N1*2#"}, the map {a = true} is
 * {@code "T0*1#S1*a#B1#"}, and an empty list or map is {@code "T0*0#"}.</li>
 * </ul>
 * There is no nil: {@link #encode} writes {@code null} as the empty string item {@code "S0*#"}.
 * The table item leaves the bytes of the other items as they are: a block without tables is
 * the same with or without it. Lua's {@code torvanel.callJava} carries no tables (it refuses
 * table arguments, and its results take plain values only); {@code torvanel.call},
 * {@code torvanel.request} and {@link Torvanel#callLua} carry them.
 *
 * <p><b>Tables, Java to Lua.</b> {@link #encode} writes a {@link java.util.List}, a reference
 * array ({@code Object[]}, {@code String[]}, ...) or an array of {@code int}, {@code long},
 * {@code double}, {@code float}, {@code short} or {@code boolean} (not {@code byte[]}, which is
 * a string; a {@code char[]} is refused) as a sequence of its elements, and a
 * {@link java.util.Map} as pairs of its entries, nested to any of the accepted types:
 * <ul>
 * <li>each List, array and Map is read once (a List's {@code toArray()}, a Map's
 * {@code entrySet().toArray()}), so one that another thread changes meanwhile still gives a
 * well-formed block;</li>
 * <li>a {@code null} element of a List or array is written as the empty string, like a
 * {@code null} parameter (a Lua sequence cannot hold nil); an entry of a Map whose value is
 * {@code null} is left out, whatever its key;</li>
 * <li>a key is a {@code String}, a {@code Boolean} or any {@code Number}, written as its
 * {@code doubleValue()}: Lua's keys are doubles, so {@code -0.0} is written as {@code 0}, and a
 * {@code long} beyond 2^53 in magnitude is rounded to the nearest double like any number
 * value. Refused: a {@code null} key, a key of another type, a NaN key, and two keys that
 * would be one Lua key (such as {@code 1} and {@code 1.0}, {@code 0.0} and {@code -0.0}, or two
 * longs that round to one double);</li>
 * <li>refused as well: a table that contains itself, directly or deeper (one that is already
 * on the path from the parameter to it; the same List twice side by side is fine, and written
 * twice), and tables nested more than 100 levels deep (the
 * parameter itself is level 1).</li>
 * </ul>
 * Each refusal is an {@link IllegalArgumentException} naming the parameter's index (from 0)
 * and the path in Lua terms, for example {@code parameter 1: the map at ["items"][3] contains
 * itself}: sequence positions from 1, string keys quoted (cut after 40 chars), number keys as
 * their block text.
 *
 * <p><b>Tables, Lua to Java.</b> {@link #decode} gives a table item with a sequence and no
 * pairs ({@code n > 0}, {@code m == 0}; in Lua, a table whose keys are exactly 1 to n) as a
 * {@code java.util.ArrayList<Object>}, and every other one as a
 * {@code java.util.HashMap<Object, Object>}, its sequence values under the {@code Double} keys
 * 1.0 to n; the empty table {@code "T0*0#"} is an empty HashMap. Keys are {@code String}
 * (decoded as UTF-8, also by {@link #decodeRaw}), {@code Double} ({@code -0} read as
 * {@code 0.0}) and {@code Boolean}; values are as at the top level, tables included, strings
 * as {@code byte[]} under {@link #decodeRaw}. So a map's integer keys are Doubles: look them up
 * with {@code map.get(1.0)}, not {@code map.get(1)}.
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
 * {@code "inf"}, {@code "-nan"}), and tables; {@link #decode} gives each string's bytes
 * decoded as UTF-8, bytes that are not UTF-8 replaced by U+FFFD, and {@link #decodeRaw} the
 * exact bytes. Beyond that they are strict: a block that does not follow the grammar above
 * exactly is rejected with an {@link IllegalArgumentException} naming what
 * is wrong and the byte offset where it was found. In particular:
 * <ul>
 * <li>the count and every length are plain decimal digits: at least one, no sign, no blank,
 * no leading zero (except {@code "0"} itself), at most {@link Integer#MAX_VALUE};</li>
 * <li>a block holds exactly as many items as its count says: fewer, or bytes after the last
 * item, are an error (so {@code "#"}, which the native reader takes as no values, is
 * rejected here);</li>
 * <li>the only tags are {@code 'B'}, {@code 'N'}, {@code 'S'} and {@code 'T'}, and a key's tag
 * is {@code 'B'}, {@code 'N'} or {@code 'S'};</li>
 * <li>a boolean's value byte is {@code '0'} or {@code '1'};</li>
 * <li>every item ends with {@code '#'}, and the length of a number item must match its
 * text;</li>
 * <li>a number text is a decimal floating-point number as {@code strtod} reads it (an
 * optional sign, digits with an optional decimal point, an optional exponent) or, ignoring
 * case and with an optional sign, {@code inf}, {@code infinity} or {@code nan}; blanks,
 * hexadecimal forms, {@code nan(...)} and any trailing byte are rejected. Magnitudes beyond
 * the double range read as infinity, tiny ones as zero, as {@code strtod} reads them;</li>
 * <li>a table's key is not NaN, and no key comes twice (the sequence's keys 1 to n
 * included);</li>
 * <li>tables nest at most 100 levels deep (the outermost is
 * level 1), so the reader's recursion is bounded however deep a block claims to nest;</li>
 * <li>no count claims more items than the bytes left for them can hold, each item taking at
 * least three bytes: no list or map is allocated by a count alone.</li>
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
     * Writes the values as a parameter block. May be called from any thread; a List, array
     * or Map that another thread changes meanwhile is read once, as the class description
     * says.
     *
     * @param values Boolean, any Number (written through {@link Number#doubleValue()}),
     *               CharSequence (written as its UTF-8 bytes; an unpaired surrogate becomes
     *               {@code '?'}), byte[] (written as the string of exactly those bytes), null
     *               (written as the empty string), or a table: a List, a reference array, an
     *               int[], long[], double[], float[], short[] or boolean[], or a Map of these
     *               (see the class description); a null array writes no values.
     *               Mind the varargs: a lone {@code Object[]} argument is the values, not one
     *               table; {@code encode((Object) array)} writes it as one
     * @return the block, never null
     * @throws IllegalArgumentException if a value has another type, or a table cannot be
     *                                  written (see the class description); the message names
     *                                  the value's index, class or path
     */
    public static byte[] encode(Object... values) {
        return BlockWriter.write(values, true);
    }

    /**
     * Reads a parameter block. May be called from any thread.
     *
     * @param block the block's bytes, exactly (nothing after its last item)
     * @return one element per item, in block order: Boolean, Double or String (the payload
     *         decoded as UTF-8, malformed sequences replaced by U+FFFD), or a table as an
     *         ArrayList or HashMap (see the class description)
     * @throws IllegalArgumentException if the block is null or malformed (see the class
     *                                  description)
     */
    public static Object[] decode(byte[] block) {
        return BlockReader.read(block, false);
    }

    /**
     * Reads a parameter block like {@link #decode}, but gives every string item as a byte[]
     * holding exactly its payload bytes, inside tables too (a table's string keys stay
     * Strings). May be called from any thread.
     *
     * @param block the block's bytes, exactly (nothing after its last item)
     * @return one element per item, as {@link #decode} gives them, with byte[] in place of
     *         every String value
     * @throws IllegalArgumentException if the block is null or malformed (see the class
     *                                  description)
     */
    public static Object[] decodeRaw(byte[] block) {
        return BlockReader.read(block, true);
    }
}
