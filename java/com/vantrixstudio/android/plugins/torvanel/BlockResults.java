package com.vantrixstudio.android.plugins.torvanel;

import java.util.Arrays;

/**
 * The {@link Torvanel.Results} of a typed handler's call: the result block, written as the
 * values come.
 *
 * <p>Each item is written at once into a buffer that is kept from call to call, with the
 * bytes of {@link ParameterBlock#encode} for the same value. Only the counts are unknown until
 * the end: the block's count is written when the call {@link #finish}es, into room kept for
 * the longest one at the buffer's start, and a table's counts at its {@link #endTable()}, into
 * room kept for the longest head where it began. Each count is written at the end of its room
 * and the bytes it leaves unused are noted, so that finishing copies the buffer into the one
 * array of the block's exact size, the unused bytes left out. That array is all a call
 * allocates (besides the text of a number with no fixed-point form, and a CharSequence's
 * toString() when it is not a String).
 *
 * <p>Each method refuses what would make a block that Lua cannot read, or one that the call
 * cannot carry, with an {@link IllegalArgumentException} that leaves the results as they were.
 * Not thread-safe; used by one call at a time.
 */
final class BlockResults extends Torvanel.Results {
    /** The bytes that the buffer starts with. */
    private static final int FIRST_BYTES = 256;

    /** A buffer that grew beyond this many bytes is dropped when the call closes. */
    private static final int KEPT_BYTES = 1 << 16;

    /** The tables whose heads are noted before the notes first grow. */
    private static final int FIRST_TABLES = 16;

    /** Tables noted beyond this many are dropped when the call closes. */
    private static final int KEPT_TABLES = 1 << 12;

    private static final String PREFIX = "the handler's results cannot be sent to Lua: ";

    /**
     * The items written so far, after the room of the block's head, with the room of each
     * table's head.
     */
    private final BlockBuffer items = new BlockBuffer(FIRST_BYTES);

    /** Whether a call is open; whether it carries tables (call and request, not callJava). */
    private boolean active;
    private boolean tables;

    /** The values at the top level. */
    private int count;

    /** The tables open, 0 at the top level; level d is the table the values go into. */
    private int depth;

    /** Whether the innermost open table has a key that waits for its value. */
    private boolean keyWaiting;

    /** Of each open level: its sequence values, its pairs, and which table it is. */
    private final int[] sequence = new int[BlockGrammar.MAX_TABLE_DEPTH + 1];
    private final int[] pairs = new int[BlockGrammar.MAX_TABLE_DEPTH + 1];
    private final int[] tableOf = new int[BlockGrammar.MAX_TABLE_DEPTH + 1];

    /**
     * Of each table begun in the call, in the order begun (so in the order of the buffer):
     * where its head's room starts, and the bytes at the start of the room that its head left
     * unused.
     */
    private int[] roomAt = new int[FIRST_TABLES];
    private int[] unused = new int[FIRST_TABLES];
    private int tableCount;

    // ---- the call ----

    /** Begins the results of a call; {@code tables} says whether it carries tables. */
    void open(boolean tables) {
        this.tables = tables;
        count = 0;
        depth = 0;
        keyWaiting = false;
        tableCount = 0;
        items.pos = 0;
        items.skip(BlockItems.HEAD_ROOM);
        active = true;
    }

    /**
     * The block of the results.
     *
     * @throws IllegalArgumentException if a table is still open
     */
    byte[] finish() {
        if (depth > 0) {
            throw new IllegalArgumentException(PREFIX + (depth == 1 ? "a table is"
                    : depth + " tables are") + " still open (beginTable() without endTable())");
        }
        byte[] out = items.out;
        int pos = items.pos;
        int start = BlockItems.HEAD_ROOM - BlockItems.headSize(count);
        BlockItems.writeHead(out, start, count);
        if (tableCount == 0) {
            return Arrays.copyOfRange(out, start, pos);
        }
        long size = pos - start;
        for (int t = 0; t < tableCount; t++) {
            size -= unused[t];
        }
        byte[] block = new byte[(int) size];
        int from = start;
        int to = 0;
        for (int t = 0; t < tableCount; t++) {
            int gap = roomAt[t];
            System.arraycopy(out, from, block, to, gap - from);
            to += gap - from;
            from = gap + unused[t];
        }
        System.arraycopy(out, from, block, to, pos - from);
        return block;
    }

    /** Ends the call: the results refuse everything until the next one opens. */
    void close() {
        active = false;
        items.reset(KEPT_BYTES, FIRST_BYTES);
        if (roomAt.length > KEPT_TABLES) {
            roomAt = new int[FIRST_TABLES];
            unused = new int[FIRST_TABLES];
        }
    }

    // ---- values ----

    @Override
    public Torvanel.Results add(boolean value) {
        countValue();
        items.addBoolean(value);
        return this;
    }

    @Override
    public Torvanel.Results add(double value) {
        countValue();
        items.addNumber(value);
        return this;
    }

    @Override
    public Torvanel.Results add(long value) {
        // What encode writes for a Long, its doubleValue(): exact below 2^53 in magnitude.
        return add((double) value);
    }

    @Override
    public Torvanel.Results add(CharSequence value) {
        String text = value == null ? "" : value.toString();
        countValue();
        items.addString(text);
        return this;
    }

    @Override
    public Torvanel.Results add(byte[] value) {
        countValue();
        if (value == null) {
            items.addNil();
        } else {
            items.addBytes(value);
        }
        return this;
    }

    // ---- tables ----

    @Override
    public Torvanel.Results beginTable() {
        checkActive();
        if (!tables) {
            throw new IllegalArgumentException(
                    "beginTable(): callJava carries no tables (torvanel.call does)");
        }
        if (depth == BlockGrammar.MAX_TABLE_DEPTH) {
            throw new IllegalArgumentException("beginTable(): the tables would nest deeper than "
                    + BlockGrammar.MAX_TABLE_DEPTH + " levels");
        }
        if (tableCount == roomAt.length) {
            roomAt = Arrays.copyOf(roomAt, 2 * tableCount);
            unused = Arrays.copyOf(unused, 2 * tableCount);
        }
        countValue();
        depth++;
        sequence[depth] = 0;
        pairs[depth] = 0;
        tableOf[depth] = tableCount;
        roomAt[tableCount++] = items.skip(BlockItems.TABLE_HEAD_ROOM);
        return this;
    }

    @Override
    public Torvanel.Results key(CharSequence key) {
        if (key == null) {
            checkActive();
            throw new IllegalArgumentException("key(null): a table key cannot be null");
        }
        String text = key.toString();
        countKey();
        items.addString(text);
        return this;
    }

    @Override
    public Torvanel.Results key(double key) {
        if (key != key) {
            checkActive();
            throw new IllegalArgumentException("key(NaN): a table key cannot be NaN");
        }
        countKey();
        // Lua has one zero key, written as encode writes it.
        items.addNumber(key == 0 ? 0.0 : key);
        return this;
    }

    @Override
    public Torvanel.Results key(long key) {
        return key((double) key);
    }

    @Override
    public Torvanel.Results key(boolean key) {
        countKey();
        items.addBoolean(key);
        return this;
    }

    @Override
    public Torvanel.Results endTable() {
        checkActive();
        if (depth == 0) {
            throw new IllegalArgumentException("endTable() without an open table");
        }
        if (keyWaiting) {
            throw new IllegalArgumentException("endTable() while a key waits for its value");
        }
        int n = sequence[depth];
        int m = pairs[depth];
        int table = tableOf[depth];
        int headLength = BlockItems.tableHeadSize(n, m);
        int unusedBytes = BlockItems.TABLE_HEAD_ROOM - headLength;
        BlockItems.writeTableHead(items.out, roomAt[table] + unusedBytes, n, m);
        unused[table] = unusedBytes;
        depth--;
        return this;
    }

    // ---- the counts ----

    private void checkActive() {
        if (!active) {
            throw new IllegalStateException("the results are valid only during the handler's call");
        }
    }

    /** Counts a value about to be written: at the top level, a key's, or the sequence's. */
    private void countValue() {
        checkActive();
        if (depth == 0) {
            count++;
        } else if (keyWaiting) {
            keyWaiting = false;
            pairs[depth]++;
        } else if (pairs[depth] > 0) {
            throw new IllegalArgumentException("a sequence value after the table's pairs began:"
                    + " every value after the first key(...) needs a key of its own");
        } else {
            sequence[depth]++;
        }
    }

    /** Counts a key about to be written, which then waits for its value. */
    private void countKey() {
        checkActive();
        if (depth == 0) {
            throw new IllegalArgumentException("key(...) outside a table (beginTable() first)");
        }
        if (keyWaiting) {
            throw new IllegalArgumentException(
                    "key(...) while the key before it waits for its value");
        }
        keyWaiting = true;
    }

    /** The bytes that the results keep between calls for their items. */
    int keptBytes() {
        return items.capacity();
    }
}
