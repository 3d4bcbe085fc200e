package com.vantrixstudio.android.plugins.torvanel;

/**
 * The facts of the parameter block grammar that every reader relies on (see
 * {@link ParameterBlock} for the grammar itself), and the quick readers of its heads and
 * lengths: the block's head {@code count "#"} ({@link #readHead}), a number or string item's
 * {@code "length *" payload "#"} ({@link #shortPayloadEnd} for a length of one digit, the
 * most common, {@link #readLength} for any) and a table item's {@code "T" n "*" m "#"}
 * ({@link #readTableCounts}).
 *
 * <p>The quick readers check everything they read and give -1, having thrown nothing and
 * prepared no message, for anything that does not follow the grammar; the checked reader
 * ({@link CheckedReader}) then reads the block again to say what is wrong and where. A count
 * or length read here is plain decimal digits with no leading zero, so its digits are as many
 * as {@link NumberText#decimalLength} of its value, which is how the readers step over them.
 * Two values are packed into a long (the high and the low half) only where a block or a
 * table has them once, not for each item.
 */
final class BlockGrammar {
    private BlockGrammar() {
    }

    /**
     * The fewest bytes an item takes, a boolean's ({@code "B1#"}): no count claims more items
     * than the bytes left for them can hold at this size each, so no list, map or index is
     * allocated by a count alone.
     */
    static final int SMALLEST_ITEM = BlockItems.BOOLEAN_ITEM;

    /**
     * How deep tables nest at most, the outermost table (a parameter) being level 1: the
     * writers refuse deeper tables and the readers deeper blocks, so the readers' recursion is
     * bounded however deep a block claims to nest.
     */
    static final int MAX_TABLE_DEPTH = 100;

    /**
     * The value of the count or length at pos: plain decimal digits up to the first byte that
     * is not one, {@code "0"} or with no leading zero, of a value of at most limit (at most
     * {@link Integer#MAX_VALUE}); -1 when there is no digit at pos, a leading zero, or a larger
     * value.
     */
    static int readDecimal(byte[] block, int pos, int limit) {
        final int n = block.length;
        if (pos >= n) {
            return -1;
        }
        long value = block[pos] - '0';
        if (value < 0 || value > 9) {
            return -1;
        }
        pos++;
        if (value == 0) {
            return pos < n && block[pos] >= '0' && block[pos] <= '9' ? -1 : 0;
        }
        while (pos < n) {
            int digit = block[pos] - '0';
            if (digit < 0 || digit > 9) {
                break;
            }
            value = value * 10 + digit;
            if (value > limit) {
                return -1;
            }
            pos++;
        }
        return (int) value;
    }

    /**
     * The block's head, its count then '#': the count in the high half and where the first
     * item starts in the low half; -1 when there is no such head, or the count claims more
     * items than the bytes after it can hold. A count of one digit, the most common, is read on
     * the spot.
     */
    static long readHead(byte[] block) {
        final int n = block.length;
        if (n < 2) {
            return -1;
        }
        int count = block[0] - '0';
        int pos = 2;
        if (count < 1 || count > 9 || block[1] != '#') {
            count = readDecimal(block, 0, n);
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
        return (long) count << 32 | pos;
    }

    /**
     * The value of the boolean item whose tag is at at: 1 for {@code "B1#"}, 0 for
     * {@code "B0#"}, -1 for anything else. Its three bytes lie in the block: the callers check
     * that the smallest item's are left.
     */
    static int readBoolean(byte[] block, int at) {
        int value = block[at + 1] - '0';
        return (value == 0 || value == 1) && block[at + 2] == '#' ? value : -1;
    }

    /**
     * Of the number or string item whose tag is at at and whose length is one digit, the most
     * common: where the '#' that closes it is, when the digit, the '*', the payload and that
     * '#' lie in the block; its payload then starts at at + 3. Else -1: a longer length, for
     * {@link #readLength} to read, or no such item. The tag and the two bytes after it lie in
     * the block: the callers check that the smallest item's three bytes are left. Small enough
     * to cost the quick readers no more than reading the digit on the spot.
     */
    static int shortPayloadEnd(byte[] block, int at) {
        int length = block[at + 1] - '0';
        int end = at + 3 + length;
        return length >= 0 && length <= 9 && block[at + 2] == '*' && end < block.length
                && block[end] == '#' ? end : -1;
    }

    /**
     * The length of the number or string item whose tag is at at, when its "length *", the
     * payload and the '#' that closes it lie in the block; else -1. The payload starts at
     * {@link #payloadStart}.
     */
    static int readLength(byte[] block, int at) {
        final int n = block.length;
        int length = readDecimal(block, at + 1, n);
        if (length < 0) {
            return -1;
        }
        int star = at + 1 + NumberText.decimalLength(length);
        if (star >= n || block[star] != '*' || length > n - star - 2
                || block[star + 1 + length] != '#') {
            return -1;
        }
        return length;
    }

    /**
     * Of the table item whose tag is at at: its sequence count n (the high half) and pair
     * count m (the low half) when its head {@code "T" n "*" m "#"} lies in the block; else -1.
     * Its items start at {@link #tableItems}. The counts are not bounded here by the bytes
     * left.
     */
    static long readTableCounts(byte[] block, int at) {
        final int n = block.length;
        int sequence = readDecimal(block, at + 1, Integer.MAX_VALUE);
        if (sequence < 0) {
            return -1;
        }
        int pos = at + 1 + NumberText.decimalLength(sequence);
        if (pos >= n || block[pos] != '*') {
            return -1;
        }
        int pairs = readDecimal(block, pos + 1, Integer.MAX_VALUE);
        if (pairs < 0) {
            return -1;
        }
        pos += 1 + NumberText.decimalLength(pairs);
        if (pos >= n || block[pos] != '#') {
            return -1;
        }
        return (long) sequence << 32 | pairs;
    }

    /** Where the items of the table item at at, of n values and m pairs, start. */
    static int tableItems(int at, int n, int m) {
        return at + 3 + NumberText.decimalLength(n) + NumberText.decimalLength(m);
    }

    /**
     * The length of the number or string item at at, of a block that has been checked:
     * everything is there, so nothing is checked.
     */
    static int checkedLength(byte[] block, int at) {
        return block[at + 2] == '*' ? block[at + 1] - '0'
                : readDecimal(block, at + 1, Integer.MAX_VALUE);
    }

    /**
     * Where the payload of the number or string item at at starts, given its length (of
     * {@link #readLength} or {@link #checkedLength}).
     */
    static int payloadStart(int at, int length) {
        return at + 2 + NumberText.decimalLength(length);
    }
}
