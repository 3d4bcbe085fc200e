package com.vantrixstudio.android.plugins.torvanel;

import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;

/**
 * The checked reader of parameter blocks: reads a block step by step and throws for the first
 * thing in it that does not follow the grammar, with the text of {@link BlockMessages} naming
 * it, where it is and its offset. The quick readers ({@link BlockReader#readWellFormed} with
 * {@link TableReader}, and the check of {@link BlockArgs}) prepare no message: whatever they
 * refuse is read again here, so one block gets one text from every path. It accepts exactly
 * what they accept, and gives the values that {@link BlockReader#readWellFormed} gives.
 *
 * <p>Each item form is read by one method, at the top level and inside tables alike. Nesting
 * is bounded by {@link BlockGrammar#MAX_TABLE_DEPTH}, so the recursion is too, and no list or
 * map is allocated by a count alone: a table whose counts claim more items than its bytes can
 * hold (each item takes {@link BlockGrammar#SMALLEST_ITEM} bytes at least, and the items that
 * follow it in the enclosing tables keep theirs) is refused before anything is allocated for
 * it.
 */
final class CheckedReader {
    /** The place of the block's head in messages. */
    private static final int HEAD = -2;

    /** The place of a top-level item; 0 and up are places inside its table (see fail). */
    private static final int TOP = -1;

    /** The levels of a path that a reader has room for before it first grows. */
    private static final int FIRST_LEVELS = 8;

    private final byte[] block;
    private final boolean raw;
    private final boolean duplicateKeys;

    /** The block's count, and the index of the item being read. */
    private int count;
    private int index;

    /** Where the next thing to read starts. */
    private int pos;

    /**
     * The key at each level of the path of the value being read: keys[1..depth]. A level
     * whose key is null is in a table's sequence, at the position sequence[level].
     */
    private Object[] keys = new Object[FIRST_LEVELS];
    private int[] sequence = new int[FIRST_LEVELS];

    private CheckedReader(byte[] block, boolean raw, boolean duplicateKeys) {
        this.block = block;
        this.raw = raw;
        this.duplicateKeys = duplicateKeys;
    }

    /**
     * Reads the block as {@link ParameterBlock#decode} ({@code raw} false) or
     * {@link ParameterBlock#decodeRaw} does.
     *
     * @param duplicateKeys whether a key that comes twice in one table is refused
     * @throws IllegalArgumentException if the block is null or malformed
     */
    static Object[] read(byte[] block, boolean raw, boolean duplicateKeys) {
        if (block == null) {
            throw BlockMessages.nullBlock();
        }
        return new CheckedReader(block, raw, duplicateKeys).readBlock();
    }

    /**
     * The refusal of a block that a quick reader refused, which this reader refuses too.
     *
     * @throws IllegalStateException if this reader reads it: the readers disagree
     */
    static IllegalArgumentException refusal(byte[] block, boolean duplicateKeys) {
        try {
            read(block, true, duplicateKeys);
        } catch (IllegalArgumentException refused) {
            return refused;
        }
        throw new IllegalStateException("the quick and the checked reader disagree on a block");
    }

    private Object[] readBlock() {
        int n = block.length;
        count = decimal("the count", HEAD);
        expect('#', "'#' after the count", HEAD);
        int remaining = n - pos;
        if (count > remaining / BlockGrammar.SMALLEST_ITEM) {
            throw fail("the count " + count + " is more than " + remaining
                    + " remaining bytes can hold", HEAD, 0);
        }
        Object[] values = new Object[count];
        for (int i = 0; i < count; i++) {
            index = i;
            if (pos >= n) {
                throw BlockMessages.malformed(
                        BlockMessages.item(i, count) + " is missing: the block ends", pos);
            }
            int start = pos;
            switch (block[pos]) {
                case 'B':
                    values[i] = readBoolean(TOP);
                    break;
                case 'N':
                    values[i] = readNumber(TOP);
                    break;
                case 'S':
                    values[i] = readString(TOP, raw);
                    break;
                case 'T':
                    values[i] = readTable(start,
                            n - BlockGrammar.SMALLEST_ITEM * (count - i - 1), 0);
                    break;
                default:
                    throw fail(unknownTag(block[start]), TOP, start);
            }
        }
        if (pos != n) {
            throw BlockMessages.malformed((n - pos) + " byte(s) after the last item", pos);
        }
        return values;
    }

    // ---- tables ----

    /**
     * Reads the table item that starts at {@code start} (its 'T'), whose bytes end at
     * {@code limit} at the latest; depth is the number of keys on its path (0 for a
     * parameter), and its values are at depth + 1.
     */
    private Object readTable(int start, int limit, int depth) {
        if (depth >= BlockGrammar.MAX_TABLE_DEPTH) {
            throw fail("the tables nest deeper than " + BlockGrammar.MAX_TABLE_DEPTH + " levels",
                    depth, start);
        }
        int level = depth + 1;
        if (level >= keys.length) {
            int levels = Math.min(2 * keys.length, BlockGrammar.MAX_TABLE_DEPTH + 1);
            keys = Arrays.copyOf(keys, levels);
            sequence = Arrays.copyOf(sequence, levels);
        }
        pos = start + 1;
        int n = decimal("the sequence count", depth);
        expect('*', "'*' after the sequence count", depth);
        int m = decimal("the pair count", depth);
        expect('#', "'#' after the pair count", depth);
        long claimed = n + 2L * m;
        int left = Math.max(0, limit - pos);
        if (claimed > left / BlockGrammar.SMALLEST_ITEM) {
            throw fail("the counts " + n + " and " + m + " are more than the " + left
                    + " bytes left for the table can hold", depth, start);
        }
        // At most a third of the bytes left: an int. The value at position i (from 0) leaves
        // room for the items - i - 1 items after it.
        int items = (int) claimed;
        keys[level] = null;
        if (m == 0 && n > 0) {
            ArrayList<Object> list = new ArrayList<Object>(n);
            for (int i = 0; i < n; i++) {
                sequence[level] = i + 1;
                list.add(readValue(limit - BlockGrammar.SMALLEST_ITEM * (items - i - 1), level));
            }
            return list;
        }
        HashMap<Object, Object> map = new HashMap<Object, Object>(TableReader.capacity(n + m));
        for (int i = 0; i < n; i++) {
            sequence[level] = i + 1;
            map.put(Double.valueOf(i + 1),
                    readValue(limit - BlockGrammar.SMALLEST_ITEM * (items - i - 1), level));
        }
        // Where each string key starts, to tell a key given twice from two keys of different
        // bytes that decode to one String.
        HashMap<Object, Integer> stringKeys = duplicateKeys && m > 1
                ? new HashMap<Object, Integer>(TableReader.capacity(m)) : null;
        for (int i = 0; i < m; i++) {
            int keyStart = pos;
            Object key = readKey(depth);
            keys[level] = key;
            Object value = readValue(
                    limit - BlockGrammar.SMALLEST_ITEM * (items - n - 2 * i - 2), level);
            Integer before = stringKeys != null && key instanceof String
                    ? stringKeys.put(key, Integer.valueOf(keyStart)) : null;
            if (map.put(key, value) != null && duplicateKeys) {
                if (before != null && !sameBytes(before.intValue(), keyStart)) {
                    throw oneString(key, before.intValue(), depth, keyStart);
                }
                throw fail("duplicate key " + BlockMessages.key(key), depth, keyStart);
            }
        }
        return map;
    }

    /** The payload of the string item at at, which has been read. */
    private byte[] payloadOf(int at) {
        int length = BlockGrammar.readLength(block, at);
        int start = BlockGrammar.payloadStart(at, length);
        return Arrays.copyOfRange(block, start, start + length);
    }

    private boolean sameBytes(int first, int second) {
        return Arrays.equals(payloadOf(first), payloadOf(second));
    }

    /**
     * The refusal of two string keys of one table whose bytes differ but decode to the same
     * String (bytes that are not UTF-8 become U+FFFD): the block is well formed, but the keys
     * cannot both be keys of one Map.
     */
    private IllegalArgumentException oneString(Object key, int first, int depth, int second) {
        return new IllegalArgumentException("parameter block: " + where(depth)
                + ": the string keys " + BlockMessages.bytes(payloadOf(first)) + " and "
                + BlockMessages.bytes(payloadOf(second))
                + " are different bytes that decode to one Java string, "
                + BlockMessages.key(key) + ", at byte offset " + second);
    }

    /** Reads a value at the given depth of a table, keys[1..depth] its path. */
    private Object readValue(int limit, int depth) {
        if (pos >= block.length) {
            throw fail("a value is missing: the block ends", depth, pos);
        }
        int start = pos;
        switch (block[pos]) {
            case 'B':
                return readBoolean(depth);
            case 'N':
                return readNumber(depth);
            case 'S':
                return readString(depth, raw);
            case 'T':
                return readTable(start, limit, depth);
            default:
                throw fail(unknownTag(block[start]), depth, start);
        }
    }

    /**
     * Reads a key of the table at the given depth (the keys on its own path): a Boolean, a
     * Double (-0 as 0, which is one key with 0 in Lua) or a String.
     */
    private Object readKey(int depth) {
        if (pos >= block.length) {
            throw fail("a key is missing: the block ends", depth, pos);
        }
        int start = pos;
        byte tag = block[pos];
        switch (tag) {
            case 'B':
                return readBoolean(depth);
            case 'N': {
                double key = readNumber(depth).doubleValue();
                if (key != key) {
                    throw fail("a key is NaN", depth, start);
                }
                return Double.valueOf(key == 0 ? 0.0 : key);
            }
            case 'S':
                return readString(depth, false);
            case 'T':
                throw fail("a key is a table", depth, start);
            default:
                throw fail("unknown key tag " + BlockMessages.describe(tag)
                        + " (expected 'B', 'N' or 'S')", depth, start);
        }
    }

    // ---- the plain items ----

    private Boolean readBoolean(int depth) {
        pos++;
        if (pos >= block.length) {
            throw fail("boolean value missing: the block ends", depth, pos);
        }
        byte value = block[pos];
        if (value != '0' && value != '1') {
            throw fail("boolean value must be '0' or '1', found " + BlockMessages.describe(value),
                    depth, pos);
        }
        pos++;
        expect('#', "'#' closing the boolean", depth);
        return value == '1' ? Boolean.TRUE : Boolean.FALSE;
    }

    private Double readNumber(int depth) {
        int length = payload("the number length", "'#' closing the number", depth);
        int start = pos;
        Double value = NumberText.readNumber(block, start, start + length);
        if (value == null) {
            throw fail(BlockMessages.notANumber(
                    new String(block, start, length, StandardCharsets.ISO_8859_1)), depth, start);
        }
        pos += length + 1;
        return value;
    }

    private Object readString(int depth, boolean bytes) {
        int length = payload("the string length", "'#' closing the string", depth);
        int start = pos;
        pos += length + 1;
        return bytes ? Arrays.copyOfRange(block, start, start + length)
                : BlockReader.string(block, start, length);
    }

    /**
     * Reads the tag and "length *" of a number or string, checks that the payload and its
     * closing '#' lie inside the block, and leaves pos at the payload; returns the length.
     */
    private int payload(String what, String closing, int depth) {
        pos++;
        int length = decimal(what, depth);
        expect('*', "'*' after " + what, depth);
        if (length > block.length - pos - 1) {
            throw fail(what + " " + length + " runs past the end of the block", depth, pos);
        }
        if (block[pos + length] != '#') {
            throw fail("expected " + closing + ", found "
                    + BlockMessages.describe(block[pos + length]), depth, pos + length);
        }
        return length;
    }

    /** Reads a count or length at pos, as {@link BlockGrammar#readDecimal} reads it. */
    private int decimal(String what, int depth) {
        int value = BlockGrammar.readDecimal(block, pos, Integer.MAX_VALUE);
        if (value < 0) {
            throw fail(BlockMessages.noDecimal(block, pos, what), depth, pos);
        }
        pos += NumberText.decimalLength(value);
        return value;
    }

    private void expect(char c, String what, int depth) {
        if (pos >= block.length || block[pos] != c) {
            throw fail("expected " + what + ", found " + BlockMessages.found(block, pos), depth,
                    pos);
        }
        pos++;
    }

    // ---- messages ----

    private static String unknownTag(byte tag) {
        return "unknown tag " + BlockMessages.describe(tag) + " (expected 'B', 'N', 'S' or 'T')";
    }

    /**
     * The refusal for what was found at the offset: in the head ({@link #HEAD}), in the
     * top-level item being read ({@link #TOP}), or in its table at the path keys[1..depth]
     * (the table itself for depth 0).
     */
    private IllegalArgumentException fail(String what, int depth, int offset) {
        return BlockMessages.malformed(where(depth) + ": " + what, offset);
    }

    /** Where in the block, for a message: see {@link #fail}. */
    private String where(int depth) {
        if (depth == HEAD) {
            return BlockMessages.head();
        } else if (depth == TOP) {
            return BlockMessages.item(index, count);
        }
        return BlockMessages.item(index, count) + ": "
                + BlockMessages.inTable(keys, sequence, depth);
    }
}
