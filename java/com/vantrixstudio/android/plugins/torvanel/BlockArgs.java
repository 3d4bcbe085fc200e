package com.vantrixstudio.android.plugins.torvanel;

import java.nio.charset.StandardCharsets;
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
    /** Every item takes at least three bytes ("B1#"). */
    private static final int SMALLEST_ITEM = 3;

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

    // The kinds of number text that numberKind tells apart.
    private static final int NOT_A_NUMBER = 0;
    private static final int A_NUMBER = 1;
    private static final int NAN = 2;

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
     * twice in a table, which is not looked for here: each pair is read as it stands).
     *
     * @throws IllegalArgumentException if the block is null or malformed; the instance is then
     *                                  closed
     */
    void open(byte[] block) {
        call.generation++;
        if (block == null) {
            throw new IllegalArgumentException("parameter block is null");
        }
        int topCount = checkPlain(block);
        if (topCount < 0) {
            topCount = check(block);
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
     * or anything {@link #check} would refuse. Counts and lengths of one digit, and number
     * texts of digits with at most one point between two of them, are taken on the spot.
     */
    private int checkPlain(byte[] block) {
        final int n = block.length;
        if (n < 2) {
            return -1;
        }
        int count;
        int pos;
        int first = block[0] - '0';
        if (first >= 1 && first <= 9 && block[1] == '#') {
            count = first;
            pos = 2;
        } else {
            count = BlockReader.plainDecimal(block, 0, n);
            if (count < 0) {
                return -1;
            }
            pos = NumberText.decimalLength(count);
            if (pos >= n || block[pos] != '#') {
                return -1;
            }
            pos++;
        }
        if (count > (n - pos) / SMALLEST_ITEM) {
            return -1;
        }
        growIndex(count);
        final int[] itemStarts = starts;
        for (int i = 0; i < count; i++) {
            if (pos > n - SMALLEST_ITEM) {
                return -1;
            }
            itemStarts[i] = pos;
            byte tag = block[pos];
            if (tag == 'B') {
                byte value = block[pos + 1];
                if ((value != '0' && value != '1') || block[pos + 2] != '#') {
                    return -1;
                }
                pos += 3;
                continue;
            }
            if (tag != 'N' && tag != 'S') {
                return -1;
            }
            int length;
            int start;
            int digit = block[pos + 1] - '0';
            if (digit >= 0 && digit <= 9 && block[pos + 2] == '*') {
                length = digit;
                start = pos + 3;
            } else {
                length = BlockReader.plainDecimal(block, pos + 1, n);
                if (length < 0) {
                    return -1;
                }
                int star = pos + 1 + NumberText.decimalLength(length);
                if (star >= n || block[star] != '*') {
                    return -1;
                }
                start = star + 1;
            }
            if (length > n - start - 1) {
                return -1;
            }
            int end = start + length;
            if (block[end] != '#') {
                return -1;
            }
            if (tag == 'N' && !isPlainNumber(block, start, end)
                    && numberKind(block, start, end) == NOT_A_NUMBER) {
                return -1;
            }
            pos = end + 1;
        }
        return pos == n ? count : -1;
    }

    /** Whether the bytes are digits with at most one point between two of them. */
    private static boolean isPlainNumber(byte[] text, int start, int end) {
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
     * Checks the block and fills the top-level index; returns the block's count. The pass keeps
     * the items left at each level of the tables it is inside: an item is a key where the items
     * left (before it) are at most the table's 2m and even.
     */
    private int check(byte[] block) {
        final int n = block.length;
        int topCount = BlockReader.plainDecimal(block, 0, Integer.MAX_VALUE);
        if (topCount < 0) {
            throw malformed(digitsProblem(block, 0, "the count"), 0);
        }
        int pos = NumberText.decimalLength(topCount);
        if (pos >= n || block[pos] != '#') {
            throw malformed(expected("'#' after the count", block, pos), pos);
        }
        pos++;
        if (topCount > (n - pos) / SMALLEST_ITEM) {
            throw malformed("the count " + topCount + " is more than the " + (n - pos)
                    + " bytes left can hold", 0);
        }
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
            if (pos >= n) {
                throw malformed((key ? "a key" : "an item") + " is missing: the block ends", pos);
            }
            byte tag = block[pos];
            if (tag == 'B') {
                if (n - pos < 3) {
                    throw malformed("the boolean is cut short by the end of the block", pos);
                }
                byte value = block[pos + 1];
                if (value != '0' && value != '1') {
                    throw malformed("boolean value must be '0' or '1', found " + describe(value),
                            pos + 1);
                }
                if (block[pos + 2] != '#') {
                    throw malformed(expected("'#' closing the boolean", block, pos + 2), pos + 2);
                }
                pos += 3;
            } else if (tag == 'N' || tag == 'S') {
                String what = tag == 'N' ? "the number length" : "the string length";
                int length = BlockReader.plainDecimal(block, pos + 1, Integer.MAX_VALUE);
                if (length < 0) {
                    throw malformed(digitsProblem(block, pos + 1, what), pos + 1);
                }
                int star = pos + 1 + NumberText.decimalLength(length);
                if (star >= n || block[star] != '*') {
                    throw malformed(expected("'*' after " + what, block, star), star);
                }
                int start = star + 1;
                if (length > n - start - 1) {
                    throw malformed(what + " " + length + " runs past the end of the block",
                            start);
                }
                int end = start + length;
                if (block[end] != '#') {
                    throw malformed(expected("'#' closing the item", block, end), end);
                }
                if (tag == 'N') {
                    int kind = numberKind(block, start, end);
                    if (kind == NOT_A_NUMBER) {
                        throw malformed("\"" + printable(block, start, end) + "\" is not a number",
                                start);
                    }
                    if (key && kind == NAN) {
                        throw malformed("a key is NaN", pos);
                    }
                }
                pos = end + 1;
            } else if (tag == 'T') {
                if (key) {
                    throw malformed("a key is a table", pos);
                }
                if (depth == BlockGrammar.MAX_TABLE_DEPTH) {
                    throw malformed("the tables nest deeper than " + BlockGrammar.MAX_TABLE_DEPTH
                            + " levels", pos);
                }
                int at = pos + 1;
                int sequence = BlockReader.plainDecimal(block, at, Integer.MAX_VALUE);
                if (sequence < 0) {
                    throw malformed(digitsProblem(block, at, "the sequence count"), at);
                }
                at += NumberText.decimalLength(sequence);
                if (at >= n || block[at] != '*') {
                    throw malformed(expected("'*' after the sequence count", block, at), at);
                }
                at++;
                int pairs = BlockReader.plainDecimal(block, at, Integer.MAX_VALUE);
                if (pairs < 0) {
                    throw malformed(digitsProblem(block, at, "the pair count"), at);
                }
                at += NumberText.decimalLength(pairs);
                if (at >= n || block[at] != '#') {
                    throw malformed(expected("'#' after the pair count", block, at), at);
                }
                at++;
                long claimed = sequence + 2L * pairs;
                if (claimed > (n - at) / SMALLEST_ITEM) {
                    throw malformed("the counts " + sequence + " and " + pairs
                            + " are more than the " + (n - at) + " bytes left can hold", pos);
                }
                depth++;
                left[depth] = (int) claimed;
                pairItems[depth] = 2 * pairs;
                pos = at;
            } else {
                throw malformed(key
                        ? "unknown key tag " + describe(tag) + " (expected 'B', 'N' or 'S')"
                        : "unknown tag " + describe(tag) + " (expected 'B', 'N', 'S' or 'T')", pos);
            }
        }
        if (pos != n) {
            throw malformed((n - pos) + " byte(s) after the last item", pos);
        }
        return topCount;
    }

    /**
     * Makes this view the one of the table item that starts at {@code at} in the current
     * call, and indexes its items. The block has been checked, so the counts and lengths are
     * read without checks: each is there, and everything lies inside the block.
     */
    private void bind(byte[] block, int at) {
        int n = BlockReader.plainDecimal(block, at + 1, Integer.MAX_VALUE);
        int pos = at + 2 + NumberText.decimalLength(n);
        int m = BlockReader.plainDecimal(block, pos, Integer.MAX_VALUE);
        pos += NumberText.decimalLength(m) + 1;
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
                    pos += 3;
                } else if (tag == 'T') {
                    int values = BlockReader.plainDecimal(block, pos + 1, Integer.MAX_VALUE);
                    pos += 2 + NumberText.decimalLength(values);
                    int pairs = BlockReader.plainDecimal(block, pos, Integer.MAX_VALUE);
                    pos += NumberText.decimalLength(pairs) + 1;
                    pending += values + 2 * pairs;
                } else {
                    int length = BlockReader.plainDecimal(block, pos + 1, Integer.MAX_VALUE);
                    pos += 3 + NumberText.decimalLength(length) + length;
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
        int length = payloadLength(block, at);
        int start = payloadStart(at, length);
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
    @SuppressWarnings("deprecation")
    public String string(int i) {
        byte[] block = call.block;
        int at = item(i, 'S');
        int length = payloadLength(block, at);
        int start = payloadStart(at, length);
        for (int b = start, end = start + length; b < end; b++) {
            if (block[b] < 0) {
                return new String(block, start, length, StandardCharsets.UTF_8);
            }
        }
        // Every byte is below 0x80, so each is the char of the same value.
        return new String(block, 0, start, length);
    }

    @Override
    public byte[] bytes(int i) {
        byte[] block = call.block;
        int at = item(i, 'S');
        int length = payloadLength(block, at);
        int start = payloadStart(at, length);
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

    /** The length of the number or string item at {@code at}, of a checked block. */
    private static int payloadLength(byte[] block, int at) {
        int digit = block[at + 1] - '0';
        return block[at + 2] == '*' ? digit
                : BlockReader.plainDecimal(block, at + 1, Integer.MAX_VALUE);
    }

    /** Where the payload of the number or string item at {@code at} of that length starts. */
    private static int payloadStart(int at, int length) {
        return at + 2 + NumberText.decimalLength(length);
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

    // ---- number texts ----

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

    // ---- messages ----

    private static IllegalArgumentException malformed(String what, int offset) {
        return new IllegalArgumentException(
                "malformed parameter block: " + what + " at byte offset " + offset);
    }

    private static String digitsProblem(byte[] block, int pos, String what) {
        if (pos >= block.length || !isDigit(block[pos])) {
            return what + " is missing: expected a decimal digit, found "
                    + (pos < block.length ? describe(block[pos]) : "the end of the block");
        }
        return what + (block[pos] == '0' ? " has a leading zero" : " is too large");
    }

    private static String expected(String what, byte[] block, int pos) {
        return "expected " + what + ", found "
                + (pos < block.length ? describe(block[pos]) : "the end of the block");
    }

    private static String describe(byte b) {
        int c = b & 0xff;
        if (c > 0x20 && c < 0x7f) {
            return "'" + (char) c + "'";
        }
        return "byte 0x" + Integer.toHexString(0x100 | c).substring(1);
    }

    /** The bytes as ASCII text, others as \xNN, cut after 40 of them. */
    private static String printable(byte[] block, int start, int end) {
        StringBuilder text = new StringBuilder();
        for (int i = start; i < end && i - start < 40; i++) {
            int c = block[i] & 0xff;
            if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
                text.append((char) c);
            } else {
                text.append("\\x").append(Integer.toHexString(0x100 | c).substring(1));
            }
        }
        if (end - start > 40) {
            text.append("...");
        }
        return text.toString();
    }
}
