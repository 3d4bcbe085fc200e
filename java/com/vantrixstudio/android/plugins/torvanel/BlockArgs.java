package com.vantrixstudio.android.plugins.torvanel;

import java.util.Arrays;

/**
 * The {@link Torvanel.Args} of a typed handler's call: the parameter block, read in place.
 *
 * <p>A top level ({@link #BlockArgs()}) is opened on the block of each call ({@link #open}).
 * Opening checks the whole block once, in one pass without recursion (it keeps the items
 * still to read at the top level and in each of the at most 100 tables it is inside), and
 * keeps where each top-level item starts. The top level makes everything else the call reads,
 * and keeps it for the next calls:
 * <ul>
 * <li>the view of a table item, taken from the top level's pool the first time the call asks
 * for that item, and indexed then: where each of the table's n sequence values and m pairs
 * starts, found by skipping each item with everything nested in it (a count of the items still
 * to skip, which a table item raises by its n + 2m). Asking for the same item again in the
 * call gives the same view;</li>
 * <li>each view's keys and values: two more instances that read its index from n on, with a
 * step of two.</li>
 * </ul>
 * So a call allocates nothing once the arrays have grown to the block's shape, except what
 * {@link #string}, {@link #bytes} and a number text that is no exact decimal need.
 *
 * <p>Every instance belongs to one top level and is valid in the call that handed it out: the
 * top level counts its calls, each instance keeps the count of the call it was made current in,
 * and closing the call counts once more, so an instance kept from an earlier call throws an
 * {@link IllegalStateException}. Instances are not thread-safe; the top level is used by one
 * call at a time.
 */
final class BlockArgs extends Torvanel.Args {
    /** The items an index has room for before it first grows. */
    private static final int FIRST_ITEMS = 16;

    /** An index that grew beyond this many items is dropped when the call closes. */
    private static final int KEPT_ITEMS = 1 << 12;

    /** The table views a pool has room for before it first grows. */
    private static final int FIRST_VIEWS = 8;

    // What an instance is, which also names its items in messages.
    private static final int TOP = 0;
    private static final int SEQUENCE = 1;
    private static final int KEYS = 2;
    private static final int VALUES = 3;

    /** The state of the calls of one top level, which all its instances share. */
    private static final class Call {
        /** The block of the call; null between calls. */
        byte[] block;

        /** Counts the calls, and once more when each closes. */
        int generation;

        /** The table views made so far, the first {@code used} of them handed out. */
        BlockArgs[] pool = new BlockArgs[FIRST_VIEWS];
        int used;

        /**
         * While the block is checked: the items left to read at each level (0 the top), and
         * how many of the last ones are the pairs' keys and values (2m).
         */
        final int[] left = new int[BlockGrammar.MAX_TABLE_DEPTH + 1];
        final int[] pairItems = new int[BlockGrammar.MAX_TABLE_DEPTH + 1];

        /**
         * The keys and values of the top level, which has no pairs: also what the keys and
         * values of a keys or values view give.
         */
        BlockArgs noKeys;
        BlockArgs noValues;
    }

    private final Call call;
    private final int role;

    /** The generation of the call in which this instance is current. */
    private int generation;

    /**
     * The instance whose index this one reads: itself for a top level and a table view, the
     * table's view for its keys and values.
     */
    private final BlockArgs indexed;

    /**
     * Of a top level or table view: where each item starts, the sequence's values then each
     * pair's key and value, and the views handed out for the table items among them (a view
     * counts only if it is current and was handed out by this instance for that item).
     */
    private int[] starts;
    private BlockArgs[] views;

    /** The items of this instance: indexed.starts[first + step * i] for i below count. */
    private int first;
    private int step = 1;
    private int count;

    /** Of a table view: the instance and the item of the index that it is the view of. */
    private BlockArgs parent;
    private int parentItem;

    /** The keys and values of a top level (no pairs) or table view; null of themselves. */
    private final BlockArgs keys;
    private final BlockArgs values;

    /** A top level, whose calls {@link #open} and {@link #close}. */
    BlockArgs() {
        this(new Call(), TOP, null);
        call.noKeys = keys;
        call.noValues = values;
    }

    private BlockArgs(Call call, int role, BlockArgs table) {
        this.call = call;
        this.role = role;
        if (role == TOP || role == SEQUENCE) {
            indexed = this;
            starts = new int[FIRST_ITEMS];
            views = new BlockArgs[FIRST_ITEMS];
            keys = new BlockArgs(call, KEYS, this);
            values = new BlockArgs(call, VALUES, this);
        } else {
            indexed = table;
            step = 2;
            keys = null;
            values = null;
        }
    }

    // ---- the call ----

    /**
     * Makes the block the one of a new call, after checking all of it: everything
     * {@link ParameterBlock#decode} accepts is accepted (it also refuses a key that comes
     * twice in a table, which is not looked for here: each pair is read as it stands), and a
     * block refused is refused with the text of decode ({@link CheckedReader}).
     *
     * @throws IllegalArgumentException if the block is null or malformed; the instance is then
     *                                  closed
     */
    void open(byte[] block) {
        call.generation++;
        if (block == null) {
            throw BlockMessages.nullBlock();
        }
        int topCount = checkPlain(block);
        if (topCount < 0) {
            topCount = check(block);
            if (topCount < 0) {
                throw CheckedReader.refusal(block, false);
            }
        }
        call.block = block;
        call.used = 0;
        generation = call.generation;
        keys.generation = generation;
        values.generation = generation;
        count = topCount;
    }

    /** Ends the call: every instance of it is stale from now on. */
    void close() {
        Call c = call;
        c.generation++;
        c.block = null;
        BlockArgs[] pool = c.pool;
        for (int i = 0; i < c.used; i++) {
            pool[i].dropLargeIndex();
        }
        c.used = 0;
        dropLargeIndex();
    }

    private void dropLargeIndex() {
        if (starts.length > KEPT_ITEMS) {
            starts = new int[FIRST_ITEMS];
            views = new BlockArgs[FIRST_ITEMS];
        }
    }

    /**
     * The quick form of {@link #check} for a block of plain values (no table item, as every
     * block of {@code callJava}): fills the top-level index and returns the count when the
     * block is well formed with no table; -1, for {@link #check} to read it again, for a table
     * or anything {@link #check} would refuse. Number texts of digits with at most one point
     * between two of them are taken on the spot.
     */
    private int checkPlain(byte[] block) {
        final int n = block.length;
        long head = BlockGrammar.readHead(block);
        if (head < 0) {
            return -1;
        }
        int count = (int) (head >>> 32);
        int pos = (int) head;
        growIndex(count);
        final int[] itemStarts = starts;
        for (int i = 0; i < count; i++) {
            if (pos > n - BlockGrammar.SMALLEST_ITEM) {
                return -1;
            }
            itemStarts[i] = pos;
            byte tag = block[pos];
            if (tag == 'B') {
                if (BlockGrammar.readBoolean(block, pos) < 0) {
                    return -1;
                }
                pos += BlockItems.BOOLEAN_ITEM;
                continue;
            }
            if (tag != 'N' && tag != 'S') {
                return -1;
            }
            int start = pos + 3;
            int end = BlockGrammar.shortPayloadEnd(block, pos);
            if (end < 0) {
                int length = BlockGrammar.readLength(block, pos);
                if (length < 0) {
                    return -1;
                }
                start = BlockGrammar.payloadStart(pos, length);
                end = start + length;
            }
            if (tag == 'N' && !NumberText.isPlainNumber(block, start, end)
                    && NumberText.numberKind(block, start, end) == NumberText.NOT_A_NUMBER) {
                return -1;
            }
            pos = end + 1;
        }
        return pos == n ? count : -1;
    }

    /**
     * Checks the block and fills the top-level index; returns the block's count, or -1 when
     * the block is malformed. The pass keeps the items left at each level of the tables it is
     * inside: an item is a key where the items left (before it) are at most the table's 2m and
     * even.
     */
    private int check(byte[] block) {
        final int n = block.length;
        long head = BlockGrammar.readHead(block);
        if (head < 0) {
            return -1;
        }
        int topCount = (int) (head >>> 32);
        int pos = (int) head;
        growIndex(topCount);
        final int[] itemStarts = starts;
        final int[] left = call.left;
        final int[] pairItems = call.pairItems;
        int depth = 0;
        left[0] = topCount;
        pairItems[0] = 0;
        int item = 0;
        scan:
        for (;;) {
            while (left[depth] == 0) {
                if (depth == 0) {
                    break scan;
                }
                depth--;
            }
            int remaining = left[depth]--;
            boolean key = remaining <= pairItems[depth] && (remaining & 1) == 0;
            if (depth == 0) {
                itemStarts[item++] = pos;
            }
            if (pos > n - BlockGrammar.SMALLEST_ITEM) {
                return -1;
            }
            byte tag = block[pos];
            if (tag == 'B') {
                if (BlockGrammar.readBoolean(block, pos) < 0) {
                    return -1;
                }
                pos += BlockItems.BOOLEAN_ITEM;
            } else if (tag == 'N' || tag == 'S') {
                int start = pos + 3;
                int end = BlockGrammar.shortPayloadEnd(block, pos);
                if (end < 0) {
                    int length = BlockGrammar.readLength(block, pos);
                    if (length < 0) {
                        return -1;
                    }
                    start = BlockGrammar.payloadStart(pos, length);
                    end = start + length;
                }
                if (tag == 'N') {
                    int kind = NumberText.numberKind(block, start, end);
                    if (kind == NumberText.NOT_A_NUMBER || (key && kind == NumberText.NAN)) {
                        return -1;
                    }
                }
                pos = end + 1;
            } else if (tag == 'T') {
                if (key || depth == BlockGrammar.MAX_TABLE_DEPTH) {
                    return -1;
                }
                long counts = BlockGrammar.readTableCounts(block, pos);
                if (counts < 0) {
                    return -1;
                }
                int sequence = (int) (counts >>> 32);
                int pairs = (int) counts;
                int at = BlockGrammar.tableItems(pos, sequence, pairs);
                long claimed = sequence + 2L * pairs;
                if (claimed > (n - at) / BlockGrammar.SMALLEST_ITEM) {
                    return -1;
                }
                depth++;
                left[depth] = (int) claimed;
                pairItems[depth] = 2 * pairs;
                pos = at;
            } else {
                return -1;
            }
        }
        return pos == n ? topCount : -1;
    }

    /**
     * Makes this view the one of the table item that starts at {@code at} in the current
     * call, and indexes its items. The block has been checked, so the counts and lengths are
     * read without checks: each is there, and everything lies inside the block.
     */
    private void bind(byte[] block, int at) {
        int n = BlockGrammar.readDecimal(block, at + 1, Integer.MAX_VALUE);
        int m = BlockGrammar.readDecimal(block, at + 2 + NumberText.decimalLength(n),
                Integer.MAX_VALUE);
        int pos = BlockGrammar.tableItems(at, n, m);
        int total = n + 2 * m;
        growIndex(total);
        final int[] itemStarts = starts;
        for (int k = 0; k < total; k++) {
            itemStarts[k] = pos;
            int pending = 1; // the item, and everything nested in it
            do {
                byte tag = block[pos];
                pending--;
                if (tag == 'B') {
                    pos += BlockItems.BOOLEAN_ITEM;
                } else if (tag == 'T') {
                    int values = BlockGrammar.readDecimal(block, pos + 1, Integer.MAX_VALUE);
                    int pairs = BlockGrammar.readDecimal(block,
                            pos + 2 + NumberText.decimalLength(values), Integer.MAX_VALUE);
                    pos = BlockGrammar.tableItems(pos, values, pairs);
                    pending += values + 2 * pairs;
                } else {
                    int length = BlockGrammar.checkedLength(block, pos);
                    pos = BlockGrammar.payloadStart(pos, length) + length + 1;
                }
            } while (pending > 0);
        }
        int current = call.generation;
        generation = current;
        count = n;
        keys.generation = current;
        keys.first = n;
        keys.count = m;
        values.generation = current;
        values.first = n + 1;
        values.count = m;
    }

    /** Makes room in the index for the given number of items; what it held is dropped. */
    private void growIndex(int items) {
        if (items > starts.length) {
            int size = Math.max(items, Math.min(2 * starts.length, Integer.MAX_VALUE - 8));
            starts = new int[size];
            views = new BlockArgs[size];
        }
    }

    // ---- the API ----

    @Override
    public int count() {
        checkCurrent();
        return count;
    }

    @Override
    public int type(int i) {
        switch (call.block[start(i)]) {
            case 'B':
                return BOOLEAN;
            case 'N':
                return NUMBER;
            case 'S':
                return STRING;
            default:
                return TABLE;
        }
    }

    @Override
    public boolean bool(int i) {
        return call.block[item(i, 'B') + 1] == '1';
    }

    @Override
    public double number(int i) {
        byte[] block = call.block;
        int at = item(i, 'N');
        int length = BlockGrammar.checkedLength(block, at);
        int start = BlockGrammar.payloadStart(at, length);
        int end = start + length;
        double value = NumberText.readPlainDecimal(block, start, end);
        if (value != value) {
            value = NumberText.readExactDecimal(block, start, end);
        }
        if (value != value) {
            // Not an exact decimal (or NaN): the general reader, which the check passed.
            value = NumberText.readNumber(block, start, end).doubleValue();
        }
        // -0 and 0 are one key in Lua, read as 0.0 as decode reads keys.
        return role == KEYS && value == 0 ? 0.0 : value;
    }

    @Override
    public String string(int i) {
        byte[] block = call.block;
        int at = item(i, 'S');
        int length = BlockGrammar.checkedLength(block, at);
        return BlockReader.string(block, BlockGrammar.payloadStart(at, length), length);
    }

    @Override
    public byte[] bytes(int i) {
        byte[] block = call.block;
        int at = item(i, 'S');
        int length = BlockGrammar.checkedLength(block, at);
        int start = BlockGrammar.payloadStart(at, length);
        return Arrays.copyOfRange(block, start, start + length);
    }

    @Override
    public Torvanel.Args table(int i) {
        int at = item(i, 'T');
        BlockArgs owner = indexed;
        int k = first + step * i;
        BlockArgs view = owner.views[k];
        if (view != null && view.generation == call.generation && view.parent == owner
                && view.parentItem == k) {
            return view;
        }
        view = takeView();
        view.bind(call.block, at);
        view.parent = owner;
        view.parentItem = k;
        owner.views[k] = view; // binding grew only the view's own index

        return view;
    }

    @Override
    public Torvanel.Args keys() {
        checkCurrent();
        return keys != null ? keys : call.noKeys;
    }

    @Override
    public Torvanel.Args values() {
        checkCurrent();
        return values != null ? values : call.noValues;
    }

    /** A table view of the pool, made the first time the pool runs out. */
    private BlockArgs takeView() {
        Call c = call;
        if (c.used == c.pool.length) {
            c.pool = Arrays.copyOf(c.pool, 2 * c.pool.length);
        }
        BlockArgs view = c.pool[c.used];
        if (view == null) {
            view = new BlockArgs(c, SEQUENCE, null);
            c.pool[c.used] = view;
        }
        c.used++;
        return view;
    }

    // ---- the items ----

    private void checkCurrent() {
        if (generation != call.generation) {
            throw new IllegalStateException(
                    "the arguments are valid only during the handler's call");
        }
    }

    /** Where item i starts; checks that this instance is current and that i is in range. */
    private int start(int i) {
        checkCurrent();
        if (i < 0 || i >= count) {
            throw new IndexOutOfBoundsException("index " + i + " is out of range: there "
                    + (count == 1 ? "is 1 " + noun(false) : "are " + count + " " + noun(true))
                    + " (indices from 0)");
        }
        return indexed.starts[first + step * i];
    }

    /** Where item i starts, when its tag is the given one. */
    private int item(int i, char tag) {
        int at = start(i);
        byte found = call.block[at];
        if (found != tag) {
            throw new IllegalArgumentException(noun(false) + " " + (i + 1) + " is a "
                    + kind(found) + ", not a " + kind((byte) tag));
        }
        return at;
    }

    private String noun(boolean plural) {
        switch (role) {
            case TOP:
                return plural ? "arguments" : "argument";
            case SEQUENCE:
                return plural ? "sequence values" : "sequence value";
            case KEYS:
                return plural ? "keys" : "key";
            default:
                return plural ? "values" : "value";
        }
    }

    private static String kind(byte tag) {
        switch (tag) {
            case 'B':
                return "boolean";
            case 'N':
                return "number";
            case 'S':
                return "string";
            default:
                return "table";
        }
    }
}
