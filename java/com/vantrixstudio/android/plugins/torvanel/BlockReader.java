package com.vantrixstudio.android.plugins.torvanel;

import java.nio.charset.StandardCharsets;
import java.util.Arrays;

/**
 * The readers of {@link ParameterBlock#decode} and {@link ParameterBlock#decodeRaw}: a quick
 * one for blocks that follow the grammar, and a checked one that says what is wrong with the
 * others and where. Both take a count or length with {@link #plainDecimal} and a number text
 * with {@link NumberText#readNumber}, both hand table items to {@link TableReader}, and none
 * reads outside the array.
 */
final class BlockReader {
    private BlockReader() {
    }

    /** Every item takes at least three bytes ("B1#"); used to bound the count early. */
    private static final int SMALLEST_ITEM = 3;

    /** The item index that stands for the head in messages. */
    private static final int HEAD = -1;

    /** Reads a block: quickly when it follows the grammar, else checking each step. */
    static Object[] read(byte[] block, boolean raw) {
        if (block != null) {
            Object[] values = readWellFormed(block, raw);
            if (values != null) {
                return values;
            }
        }
        return readChecked(block, raw);
    }

    /**
     * The value of the count or length at pos: plain decimal digits up to the first byte that
     * is not one, {@code "0"} or with no leading zero, of a value of at most limit (at most
     * {@link Integer#MAX_VALUE}); -1 when there is no digit at pos, a leading zero, or a larger
     * value. Having no leading zero, its digits are as many as the decimal length of its value
     * ({@link NumberText#decimalLength}).
     */
    static int plainDecimal(byte[] block, int pos, int limit) {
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

    // ---- the quick reader ----

    /**
     * Reads a block that follows the grammar, with no more work than that takes: no message is
     * prepared and nothing is allocated beyond the values and their array. Gives null, having
     * thrown nothing, for a block that does not follow the grammar (or a value it cannot read),
     * which {@link #readChecked} then reads again to say what is wrong and where; only a
     * malformed table item throws at once, as {@link #readChecked} would for it (both read
     * tables with {@link TableReader}). It accepts only what {@link #readChecked} accepts, and
     * gives the same values.
     */
    static Object[] readWellFormed(byte[] block, boolean raw) {
        final int n = block.length;
        // The count, then '#': most often one digit (no leading zero to refuse), read on the
        // spot. No count or length above n can be right.
        if (n < 2) {
            return null;
        }
        int count = block[0] - '0';
        int pos = 2;
        if (count < 1 || count > 9 || block[1] != '#') {
            count = plainDecimal(block, 0, n);
            if (count < 0) {
                return null;
            }
            pos = NumberText.decimalLength(count);
            if (pos >= n || block[pos] != '#') {
                return null;
            }
            pos++;
        }
        if (count > (n - pos) / SMALLEST_ITEM) {
            return null;
        }
        Object[] values = new Object[count];
        TableReader tables = null;
        for (int i = 0; i < values.length; i++) {
            if (pos > n - SMALLEST_ITEM) {
                return null;
            }
            byte tag = block[pos];
            if (tag == 'B') {
                byte value = block[pos + 1];
                if (block[pos + 2] != '#') {
                    return null;
                }
                if (value == '1') {
                    values[i] = Boolean.TRUE;
                } else if (value == '0') {
                    values[i] = Boolean.FALSE;
                } else {
                    return null;
                }
                pos += 3;
                continue;
            }
            if (tag != 'N' && tag != 'S') {
                if (tag != 'T') {
                    return null;
                }
                // A malformed table throws here, as the checked reader would for it.
                if (tables == null) {
                    tables = new TableReader(block, raw, count);
                }
                values[i] = tables.read(pos, n - SMALLEST_ITEM * (count - i - 1), i);
                pos = tables.pos;
                continue;
            }
            // "length *", then the payload and the '#' that closes it. Most lengths are one
            // digit, read on the spot like the count.
            int length = block[pos + 1] - '0';
            int start = pos + 3;
            if (length < 0 || length > 9) {
                return null;
            }
            if (block[pos + 2] != '*') {
                length = plainDecimal(block, pos + 1, n);
                if (length < 0) {
                    return null;
                }
                int at = pos + 1 + NumberText.decimalLength(length);
                if (at >= n || block[at] != '*') {
                    return null;
                }
                start = at + 1;
            }
            if (length > n - start - 1) {
                return null;
            }
            int end = start + length;
            if (block[end] != '#') {
                return null;
            }
            Object value;
            if (tag == 'N') {
                double number = NumberText.readPlainDecimal(block, start, end);
                if (number == number) {
                    value = number;
                } else {
                    value = NumberText.readNumber(block, start, end);
                    if (value == null) {
                        return null;
                    }
                }
            } else if (raw) {
                value = Arrays.copyOfRange(block, start, end);
            } else {
                value = string(block, start, length);
            }
            values[i] = value;
            pos = end + 1;
        }
        return pos == n ? values : null;
    }

    // ---- the checked reader ----

    /**
     * Reads a block checking each step, and throws for the first thing in it that does not
     * follow the grammar, naming it and its offset.
     */
    static Object[] readChecked(byte[] block, boolean raw) {
        if (block == null) {
            throw new IllegalArgumentException("parameter block is null");
        }
        int count = decimal(block, 0, "the count", HEAD, 0);
        int pos = expect(block, NumberText.decimalLength(count), '#', "'#' after the count", HEAD,
                0);
        int remaining = block.length - pos;
        if (count > remaining / SMALLEST_ITEM) {
            throw fail("the count " + count + " is more than " + remaining
                    + " remaining bytes can hold", 0, HEAD, 0);
        }
        Object[] values = new Object[count];
        TableReader tables = null;
        for (int i = 0; i < count; i++) {
            if (pos >= block.length) {
                throw malformed(where(i, count) + " is missing: the block ends", pos);
            }
            int start = pos;
            byte tag = block[pos++];
            switch (tag) {
                case 'B': {
                    if (pos >= block.length) {
                        throw fail("boolean value missing: the block ends", pos, i, count);
                    }
                    byte value = block[pos];
                    if (value != '0' && value != '1') {
                        throw fail("boolean value must be '0' or '1', found " + describe(value),
                                pos, i, count);
                    }
                    pos = expect(block, pos + 1, '#', "'#' closing the boolean", i, count);
                    values[i] = value == '1' ? Boolean.TRUE : Boolean.FALSE;
                    break;
                }
                case 'N': {
                    int length = payloadLength(block, pos, "the number length", i, count);
                    int textStart = pos + NumberText.decimalLength(length) + 1;
                    pos = expect(block, textStart + length, '#', "'#' closing the number", i,
                            count);
                    values[i] = number(block, textStart, length, i, count);
                    break;
                }
                case 'S': {
                    int length = payloadLength(block, pos, "the string length", i, count);
                    int payloadStart = pos + NumberText.decimalLength(length) + 1;
                    pos = expect(block, payloadStart + length, '#', "'#' closing the string", i,
                            count);
                    values[i] = raw ? Arrays.copyOfRange(block, payloadStart, payloadStart + length)
                            : string(block, payloadStart, length);
                    break;
                }
                case 'T': {
                    if (tables == null) {
                        tables = new TableReader(block, raw, count);
                    }
                    values[i] = tables.read(start, block.length - SMALLEST_ITEM * (count - i - 1),
                            i);
                    pos = tables.pos;
                    break;
                }
                default:
                    throw fail("unknown tag " + describe(tag)
                            + " (expected 'B', 'N', 'S' or 'T')", start, i, count);
            }
        }
        if (pos != block.length) {
            throw malformed((block.length - pos) + " byte(s) after the last item", pos);
        }
        return values;
    }

    /**
     * Reads "length *" at pos and checks that the payload and the closing byte after it lie
     * inside the block; returns the length. The payload starts after the length's digits and
     * the '*'.
     */
    private static int payloadLength(byte[] block, int pos, String what, int index, int count) {
        int length = decimal(block, pos, what, index, count);
        int start = expect(block, pos + NumberText.decimalLength(length), '*', "'*' after " + what,
                index, count);
        if (length > block.length - start - 1) {
            throw fail(what + " " + length + " runs past the end of the block", start, index,
                    count);
        }
        return length;
    }

    /** The count or length at pos, as {@link #plainDecimal} reads it, or why there is none. */
    private static int decimal(byte[] block, int pos, String what, int index, int count) {
        int value = plainDecimal(block, pos, Integer.MAX_VALUE);
        if (value >= 0) {
            return value;
        }
        if (pos >= block.length || block[pos] < '0' || block[pos] > '9') {
            throw fail(what + " is missing: expected a decimal digit, found "
                    + (pos < block.length ? describe(block[pos]) : "the end of the block"),
                    pos, index, count);
        }
        if (block[pos] == '0') {
            throw fail(what + " has a leading zero", pos, index, count);
        }
        throw fail(what + " is too large", pos, index, count);
    }

    private static int expect(byte[] block, int pos, char c, String what, int index, int count) {
        if (pos >= block.length) {
            throw fail("expected " + what + ", found the end of the block", pos, index, count);
        }
        if (block[pos] != c) {
            throw fail("expected " + what + ", found " + describe(block[pos]), pos, index, count);
        }
        return pos + 1;
    }

    private static Double number(byte[] block, int start, int length, int index, int count) {
        Double value = NumberText.readNumber(block, start, start + length);
        if (value == null) {
            String text = new String(block, start, length, StandardCharsets.ISO_8859_1);
            throw fail("\"" + printable(text) + "\" is not a number", start, index, count);
        }
        return value;
    }

    // ---- both readers ----

    /**
     * The payload as a String: ASCII bytes are taken as they are, anything else goes through
     * the UTF-8 decoder, which replaces what is not UTF-8 by U+FFFD.
     */
    @SuppressWarnings("deprecation")
    static String string(byte[] block, int start, int length) {
        for (int at = start, end = start + length; at < end; at++) {
            if (block[at] < 0) {
                return new String(block, start, length, StandardCharsets.UTF_8);
            }
        }
        // Every byte is below 0x80, so each is the char of the same value.
        return new String(block, 0, start, length);
    }

    // ---- messages ----

    private static String where(int index, int count) {
        return index == HEAD ? "head" : "item " + (index + 1) + " of " + count;
    }

    private static IllegalArgumentException fail(String what, int offset, int index, int count) {
        return malformed(where(index, count) + ": " + what, offset);
    }

    private static IllegalArgumentException malformed(String what, int offset) {
        return new IllegalArgumentException(
                "malformed parameter block: " + what + " at byte offset " + offset);
    }

    static String describe(byte b) {
        int c = b & 0xff;
        if (c > 0x20 && c < 0x7f) {
            return "'" + (char) c + "'";
        }
        return String.format("byte 0x%02x", c);
    }

    static String printable(String text) {
        StringBuilder out = new StringBuilder();
        for (int i = 0; i < text.length(); i++) {
            char c = text.charAt(i);
            if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
                out.append(c);
            } else {
                out.append(String.format("\\x%02x", (int) c));
            }
        }
        return out.toString();
    }
}
