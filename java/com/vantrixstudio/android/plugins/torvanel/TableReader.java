package com.vantrixstudio.android.plugins.torvanel;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;

/**
 * The quick reader of the table items of {@link ParameterBlock#decode}: {@code "T" n "*" m "#"},
 * then n values (the sequence, keys 1 to n) and m key/value pairs, read for
 * {@link BlockReader#readWellFormed} with no more work than a table that follows the grammar
 * takes. Anything that does not follow it (a key twice in one table included) gives null,
 * having thrown nothing and prepared no message; {@link CheckedReader} then reads the block
 * again to say what is wrong and where. It accepts only what that reader accepts, and gives the
 * same values.
 *
 * <p>Nesting is bounded by {@link BlockGrammar#MAX_TABLE_DEPTH}, so the recursion is too. No
 * list or map is allocated by a count alone: a table whose counts claim more items than its
 * bytes can hold (each item takes {@link BlockGrammar#SMALLEST_ITEM} bytes at least, and the
 * items that follow it in the enclosing tables keep theirs) is refused before anything is
 * allocated for it.
 */
final class TableReader {
    private final byte[] block;
    private final boolean raw;

    /** Where the next item starts; after {@link #read}, where the table item ended. */
    int pos;

    /** A reader of the table items of the block. */
    TableReader(byte[] block, boolean raw) {
        this.block = block;
        this.raw = raw;
    }

    /**
     * Reads the table item that starts at {@code start} (its 'T'), whose bytes end at
     * {@code limit} at the latest, and leaves {@link #pos} after it.
     *
     * @return an ArrayList for a sequence with no pairs, else a HashMap; null when the item
     *         does not follow the grammar
     */
    Object read(int start, int limit) {
        return readTable(start, limit, 1);
    }

    /** The initial capacity of a HashMap that holds the given number of entries. */
    static int capacity(int entries) {
        return entries < 3 ? entries + 1 : (int) Math.min((long) entries * 4 / 3 + 1, 1 << 30);
    }

    /** Reads the table at start, of the given level (1 the outermost); null if malformed. */
    private Object readTable(int start, int limit, int level) {
        if (level > BlockGrammar.MAX_TABLE_DEPTH) {
            return null;
        }
        long counts = BlockGrammar.readTableCounts(block, start);
        if (counts < 0) {
            return null;
        }
        int n = (int) (counts >>> 32);
        int m = (int) counts;
        int at = BlockGrammar.tableItems(start, n, m);
        long claimed = n + 2L * m;
        if (claimed > Math.max(0, limit - at) / BlockGrammar.SMALLEST_ITEM) {
            return null;
        }
        // At most a third of the bytes left: an int. The value at position i (from 0) leaves
        // room for the items - i - 1 items after it.
        int items = (int) claimed;
        pos = at;
        if (m == 0 && n > 0) {
            ArrayList<Object> list = new ArrayList<Object>(n);
            for (int i = 0; i < n; i++) {
                Object value =
                        readValue(limit - BlockGrammar.SMALLEST_ITEM * (items - i - 1), level);
                if (value == null) {
                    return null;
                }
                list.add(value);
            }
            return list;
        }
        HashMap<Object, Object> map = new HashMap<Object, Object>(capacity(n + m));
        for (int i = 0; i < n; i++) {
            Object value = readValue(limit - BlockGrammar.SMALLEST_ITEM * (items - i - 1), level);
            if (value == null) {
                return null;
            }
            map.put(Double.valueOf(i + 1), value);
        }
        for (int i = 0; i < m; i++) {
            Object key = readKey();
            if (key == null) {
                return null;
            }
            Object value = readValue(
                    limit - BlockGrammar.SMALLEST_ITEM * (items - n - 2 * i - 2), level);
            if (value == null || map.put(key, value) != null) {
                return null;
            }
        }
        return map;
    }

    /** The value at pos, in a table of the given level, pos then after it; or null. */
    private Object readValue(int limit, int level) {
        final byte[] b = block;
        final int at = pos;
        if (at > b.length - BlockGrammar.SMALLEST_ITEM) {
            return null;
        }
        byte tag = b[at];
        if (tag == 'B') {
            return readBoolean(b, at);
        }
        if (tag != 'N' && tag != 'S') {
            return tag == 'T' ? readTable(at, limit, level + 1) : null;
        }
        int start = at + 3;
        int end = BlockGrammar.shortPayloadEnd(b, at);
        if (end < 0) {
            int length = BlockGrammar.readLength(b, at);
            if (length < 0) {
                return null;
            }
            start = BlockGrammar.payloadStart(at, length);
            end = start + length;
        }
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

    /** The key at pos when it is a B, N (not NaN) or S item, pos then after it; or null. */
    private Object readKey() {
        final byte[] b = block;
        final int at = pos;
        if (at > b.length - BlockGrammar.SMALLEST_ITEM) {
            return null;
        }
        byte tag = b[at];
        if (tag == 'B') {
            return readBoolean(b, at);
        }
        if (tag != 'N' && tag != 'S') {
            return null;
        }
        int start = at + 3;
        int end = BlockGrammar.shortPayloadEnd(b, at);
        if (end < 0) {
            int length = BlockGrammar.readLength(b, at);
            if (length < 0) {
                return null;
            }
            start = BlockGrammar.payloadStart(at, length);
            end = start + length;
        }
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
    private Boolean readBoolean(byte[] b, int at) {
        int value = BlockGrammar.readBoolean(b, at);
        if (value < 0) {
            return null;
        }
        pos = at + BlockItems.BOOLEAN_ITEM;
        return value == 1 ? Boolean.TRUE : Boolean.FALSE;
    }
}
