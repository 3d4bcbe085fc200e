package com.vantrixstudio.android.plugins.torvanel;

import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;

/**
 * The reader of the table items of {@link ParameterBlock#decode}: {@code "T" n "*" m "#"}, then
 * n values (the sequence, keys 1 to n) and m key/value pairs. Both readers of
 * {@link BlockReader} hand it the items with the tag 'T'; it checks each step and throws for
 * the first thing that does not follow the grammar, naming it, the path of the table in Lua
 * terms and the byte offset. The values and keys that are booleans, numbers or strings
 * following the grammar are read on a quick path first, which prepares no message.
 *
 * <p>Nesting is bounded by {@link BlockGrammar.MAX_TABLE_DEPTH}, so the recursion is too. No
 * list or map is allocated by a count alone: a table whose counts claim more items than its
 * bytes can hold (each item takes at least three bytes, and the items that follow it in the
 * enclosing tables keep theirs) is rejected before anything is allocated for it.
 */
final class TableReader {
    /** Every item takes at least three bytes ("B1#"). */
    private static final int SMALLEST_ITEM = 3;

    /** The levels of a path that a reader has room for before it first grows. */
    private static final int FIRST_LEVELS = 8;

    private final byte[] block;
    private final boolean raw;
    private final int count;

    /** The index of the block's item being read, among its count items. */
    private int index;

    /**
     * The key at each level of the path of the table being read: keys[1..depth]. A level
     * whose key is null is in a table's sequence, at the position sequence[level].
     */
    private Object[] keys = new Object[FIRST_LEVELS];

    /** The positions, from 1, of the values read in the sequences of the path. */
    private int[] sequence = new int[FIRST_LEVELS];

    /** Where the next item starts; after {@link #read}, where the table item ended. */
    int pos;

    /** A reader of the table items of the block, which holds count items. */
    TableReader(byte[] block, boolean raw, int count) {
        this.block = block;
        this.raw = raw;
        this.count = count;
    }

    /**
     * Reads the table item that starts at {@code start} (its 'T'), whose bytes end at
     * {@code limit} at the latest, and leaves {@link #pos} after it.
     *
     * @param index the item's index among the block's items, for the messages
     * @return an ArrayList for a sequence with no pairs, else a HashMap
     * @throws IllegalArgumentException if the item is malformed
     */
    Object read(int start, int limit, int index) {
        this.index = index;
        return readTable(start, limit, 1);
    }

    /** Reads the table at start, of the given level (1 the outermost). */
    private Object readTable(int start, int limit, int depth) {
        if (depth > BlockGrammar.MAX_TABLE_DEPTH) {
            throw fail("the tables nest deeper than " + BlockGrammar.MAX_TABLE_DEPTH + " levels",
                    depth - 1, start);
        }
        if (depth >= keys.length) {
            int levels = Math.min(2 * keys.length, BlockGrammar.MAX_TABLE_DEPTH + 1);
            keys = Arrays.copyOf(keys, levels);
            sequence = Arrays.copyOf(sequence, levels);
        }
        pos = start + 1;
        int n = decimal("the sequence count", depth - 1);
        expect('*', "'*' after the sequence count", depth - 1);
        int m = decimal("the pair count", depth - 1);
        expect('#', "'#' after the pair count", depth - 1);
        long claimed = n + 2L * m;
        int left = Math.max(0, limit - pos);
        if (claimed > left / SMALLEST_ITEM) {
            throw fail("the counts " + n + " and " + m + " are more than the " + left
                    + " bytes left for the table can hold", depth - 1, start);
        }
        // At most a third of the bytes left: an int. The value at position i (from 0) leaves
        // room for the items - i - 1 items after it.
        int items = (int) claimed;
        // The path's level of this table is set only before the checked reader reads a value:
        // the quick one makes no message. (The arrays are read from their fields each time, as
        // a nested table may grow them.)
        keys[depth] = null;
        if (m == 0 && n > 0) {
            ArrayList<Object> list = new ArrayList<Object>(n);
            for (int i = 0; i < n; i++) {
                Object value = quickValue();
                if (value == null) {
                    sequence[depth] = i + 1;
                    value = readValue(limit - SMALLEST_ITEM * (items - i - 1), depth);
                }
                list.add(value);
            }
            return list;
        }
        HashMap<Object, Object> map = new HashMap<Object, Object>(capacity(n + m));
        for (int i = 0; i < n; i++) {
            Object value = quickValue();
            if (value == null) {
                sequence[depth] = i + 1;
                value = readValue(limit - SMALLEST_ITEM * (items - i - 1), depth);
            }
            map.put(Double.valueOf(i + 1), value);
        }
        for (int i = 0; i < m; i++) {
            int keyStart = pos;
            Object key = quickKey();
            if (key == null) {
                key = readKey(depth);
            }
            Object value = quickValue();
            if (value == null) {
                keys[depth] = key;
                value = readValue(limit - SMALLEST_ITEM * (items - n - 2 * i - 2), depth);
            }
            if (map.put(key, value) != null) {
                throw fail("duplicate key " + describeKey(key), depth - 1, keyStart);
            }
        }
        return map;
    }

    /** The initial capacity of a HashMap that holds the given number of entries. */
    private static int capacity(int entries) {
        return entries < 3 ? entries + 1 : (int) Math.min((long) entries * 4 / 3 + 1, 1 << 30);
    }

    // ---- the quick items ----
    //
    // A B, N or S item that follows the grammar is read here with the position in a local, as
    // the block's quick reader reads it; anything else gives null, having moved nothing, and
    // the checked methods below read the item again to give the table (T), the value or the
    // error. Each accepts exactly what its checked method accepts, and gives the same value.

    /** The value at pos when it is a well-formed B, N or S item, pos then after it; or null. */
    private Object quickValue() {
        final byte[] b = block;
        final int at = pos;
        if (at > b.length - SMALLEST_ITEM) {
            return null;
        }
        byte tag = b[at];
        if (tag == 'B') {
            return quickBoolean(b, at);
        }
        if (tag != 'N' && tag != 'S') {
            return null;
        }
        long payload = quickPayload(b, at);
        if (payload < 0) {
            return null;
        }
        int start = (int) (payload >>> 32);
        int end = (int) payload;
        Object value;
        if (tag == 'N') {
            value = NumberText.readNumber(b, start, end);
            if (value == null) {
                return null;
            }
        } else if (raw) {
            value = Arrays.copyOfRange(b, start, end);
        } else {
            value = BlockReader.string(b, start, end - start);
        }
        pos = end + 1;
        return value;
    }

    /** The key at pos when it is a well-formed B, N (not NaN) or S item, pos then after it. */
    private Object quickKey() {
        final byte[] b = block;
        final int at = pos;
        if (at > b.length - SMALLEST_ITEM) {
            return null;
        }
        byte tag = b[at];
        if (tag == 'B') {
            return quickBoolean(b, at);
        }
        if (tag != 'N' && tag != 'S') {
            return null;
        }
        long payload = quickPayload(b, at);
        if (payload < 0) {
            return null;
        }
        int start = (int) (payload >>> 32);
        int end = (int) payload;
        Object key;
        if (tag == 'N') {
            Double number = NumberText.readNumber(b, start, end);
            if (number == null) {
                return null;
            }
            double value = number.doubleValue();
            if (value != value) {
                return null;
            }
            // -0 and 0 are one key in Lua.
            key = value == 0 ? Double.valueOf(0.0) : number;
        } else {
            key = BlockReader.string(b, start, end - start);
        }
        pos = end + 1;
        return key;
    }

    /** The boolean item at at, which has room for three bytes, pos then after it; or null. */
    private Boolean quickBoolean(byte[] b, int at) {
        if (b[at + 2] != '#') {
            return null;
        }
        byte value = b[at + 1];
        Boolean result;
        if (value == '1') {
            result = Boolean.TRUE;
        } else if (value == '0') {
            result = Boolean.FALSE;
        } else {
            return null;
        }
        pos = at + 3;
        return result;
    }

    /**
     * Where the payload of the number or string item at at starts (the high half) and ends
     * (the low half, the closing '#') when its "length *", the payload and that '#' lie in
     * the block; or -1.
     */
    private static long quickPayload(byte[] b, int at) {
        int length = BlockReader.plainDecimal(b, at + 1, Integer.MAX_VALUE);
        if (length < 0) {
            return -1;
        }
        int star = at + 1 + NumberText.decimalLength(length);
        if (star >= b.length || b[star] != '*') {
            return -1;
        }
        int start = star + 1;
        if (length > b.length - start - 1 || b[start + length] != '#') {
            return -1;
        }
        return (long) start << 32 | (start + length);
    }

    // ---- the checked items ----

    /** Reads a value of the table at the given level, keys[depth] its key. */
    private Object readValue(int limit, int depth) {
        if (pos >= block.length) {
            throw fail("a value is missing: the block ends", depth, pos);
        }
        int start = pos;
        byte tag = block[pos];
        switch (tag) {
            case 'B':
                return readBoolean(depth);
            case 'N':
                return readNumber(depth);
            case 'S': {
                int length = payload("the string length", depth);
                int payloadStart = pos;
                pos += length + 1;
                return raw ? Arrays.copyOfRange(block, payloadStart, payloadStart + length)
                        : BlockReader.string(block, payloadStart, length);
            }
            case 'T':
                return readTable(start, limit, depth + 1);
            default:
                throw fail("unknown tag " + BlockReader.describe(tag)
                        + " (expected 'B', 'N', 'S' or 'T')", depth, start);
        }
    }

    /** Reads a key of the table at the given level: a Boolean, a Double or a String. */
    private Object readKey(int depth) {
        if (pos >= block.length) {
            throw fail("a key is missing: the block ends", depth - 1, pos);
        }
        int start = pos;
        byte tag = block[pos];
        switch (tag) {
            case 'B':
                return readBoolean(depth - 1);
            case 'N': {
                double key = readNumber(depth - 1).doubleValue();
                if (key != key) {
                    throw fail("a key is NaN", depth - 1, start);
                }
                // -0 and 0 are one key in Lua.
                return Double.valueOf(key == 0 ? 0.0 : key);
            }
            case 'S': {
                int length = payload("the string length", depth - 1);
                int payloadStart = pos;
                pos += length + 1;
                return BlockReader.string(block, payloadStart, length);
            }
            case 'T':
                throw fail("a key is a table", depth - 1, start);
            default:
                throw fail("unknown key tag " + BlockReader.describe(tag)
                        + " (expected 'B', 'N' or 'S')", depth - 1, start);
        }
    }

    // ---- the parts of the checked items ----

    private Boolean readBoolean(int depth) {
        pos++;
        if (pos >= block.length) {
            throw fail("boolean value missing: the block ends", depth, pos);
        }
        byte value = block[pos];
        if (value != '0' && value != '1') {
            throw fail("boolean value must be '0' or '1', found " + BlockReader.describe(value),
                    depth, pos);
        }
        pos++;
        expect('#', "'#' closing the boolean", depth);
        return value == '1' ? Boolean.TRUE : Boolean.FALSE;
    }

    private Double readNumber(int depth) {
        int length = payload("the number length", depth);
        int start = pos;
        Double value = NumberText.readNumber(block, start, start + length);
        if (value == null) {
            String text = new String(block, start, length, StandardCharsets.ISO_8859_1);
            throw fail("\"" + BlockReader.printable(text) + "\" is not a number", depth, start);
        }
        pos += length + 1;
        return value;
    }

    /**
     * Reads the tag and "length *" of a number or string, checks that the payload and its
     * closing '#' lie inside the block, and leaves pos at the payload; returns the length.
     */
    private int payload(String what, int depth) {
        pos++;
        int length = decimal(what, depth);
        expect('*', "'*' after " + what, depth);
        if (length > block.length - pos - 1) {
            throw fail(what + " " + length + " runs past the end of the block", depth, pos);
        }
        if (block[pos + length] != '#') {
            throw fail("expected '#' closing the item, found "
                    + BlockReader.describe(block[pos + length]), depth, pos + length);
        }
        return length;
    }

    /** Reads a count or length at pos, as {@link BlockReader#plainDecimal} reads it. */
    private int decimal(String what, int depth) {
        int value = BlockReader.plainDecimal(block, pos, Integer.MAX_VALUE);
        if (value < 0) {
            if (pos >= block.length || block[pos] < '0' || block[pos] > '9') {
                throw fail(what + " is missing: expected a decimal digit, found "
                        + (pos < block.length ? BlockReader.describe(block[pos])
                                : "the end of the block"), depth, pos);
            }
            throw fail(what + (block[pos] == '0' ? " has a leading zero" : " is too large"),
                    depth, pos);
        }
        pos += NumberText.decimalLength(value);
        return value;
    }

    private void expect(char c, String what, int depth) {
        if (pos >= block.length) {
            throw fail("expected " + what + ", found the end of the block", depth, pos);
        }
        if (block[pos] != c) {
            throw fail("expected " + what + ", found " + BlockReader.describe(block[pos]), depth,
                    pos);
        }
        pos++;
    }

    // ---- messages ----

    /**
     * The error for what was found at the offset, at the path keys[1..depth] of the item's
     * table (the table itself for depth 0).
     */
    private IllegalArgumentException fail(String what, int depth, int offset) {
        String where = "the table";
        if (depth > 0) {
            StringBuilder path = new StringBuilder("at ");
            for (int d = 1; d <= depth; d++) {
                if (path.length() > 160) {
                    path.append("...");
                    break;
                }
                path.append('[').append(keys[d] != null ? describeKey(keys[d])
                        : Integer.toString(sequence[d])).append(']');
            }
            where = path.toString();
        }
        return new IllegalArgumentException("malformed parameter block: item " + (index + 1)
                + " of " + count + ": " + where + ": " + what + " at byte offset " + offset);
    }

    private static String describeKey(Object key) {
        if (key instanceof String) {
            String text = (String) key;
            return "\"" + BlockReader.printable(text.length() > 40 ? text.substring(0, 40) + "..."
                    : text) + "\"";
        }
        if (key instanceof Double) {
            return NumberText.numberText(((Double) key).doubleValue());
        }
        return String.valueOf(key);
    }
}
