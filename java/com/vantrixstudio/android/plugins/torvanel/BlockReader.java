package com.vantrixstudio.android.plugins.torvanel;

import java.nio.charset.StandardCharsets;
import java.util.Arrays;

/**
 * The readers of {@link ParameterBlock#decode} and {@link ParameterBlock#decodeRaw}: a quick
 * one for blocks that follow the grammar, and the checked one ({@link CheckedReader}) that
 * says what is wrong with the others and where. The quick one reads the head and the lengths
 * with {@link BlockGrammar}, a number text with {@link NumberText}, and the table items with a
 * {@link TableReader}; none reads outside the array.
 */
final class BlockReader {
    private BlockReader() {
    }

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
     * Reads the block checking each step, and throws for the first thing in it that does not
     * follow the grammar, naming it and its offset.
     */
    static Object[] readChecked(byte[] block, boolean raw) {
        return CheckedReader.read(block, raw, true);
    }

    /**
     * Reads a block that follows the grammar, with no more work than that takes: no message is
     * prepared and nothing is allocated beyond the values and their array (and the table
     * items' reader). Gives null, having thrown nothing, for a block that does not follow the
     * grammar (or a value it cannot read), which {@link #readChecked} then reads again to say
     * what is wrong and where. It accepts only what {@link #readChecked} accepts, and gives the
     * same values.
     */
    static Object[] readWellFormed(byte[] block, boolean raw) {
        final int n = block.length;
        long head = BlockGrammar.readHead(block);
        if (head < 0) {
            return null;
        }
        int count = (int) (head >>> 32);
        int pos = (int) head;
        Object[] values = new Object[count];
        TableReader tables = null;
        for (int i = 0; i < values.length; i++) {
            if (pos > n - BlockGrammar.SMALLEST_ITEM) {
                return null;
            }
            byte tag = block[pos];
            if (tag == 'B') {
                int value = BlockGrammar.readBoolean(block, pos);
                if (value < 0) {
                    return null;
                }
                values[i] = value == 1 ? Boolean.TRUE : Boolean.FALSE;
                pos += BlockItems.BOOLEAN_ITEM;
                continue;
            }
            if (tag != 'N' && tag != 'S') {
                if (tag != 'T') {
                    return null;
                }
                if (tables == null) {
                    tables = new TableReader(block, raw);
                }
                Object table = tables.read(pos, n - BlockGrammar.SMALLEST_ITEM * (count - i - 1));
                if (table == null) {
                    return null;
                }
                values[i] = table;
                pos = tables.pos;
                continue;
            }
            // "length *", then the payload and the '#' that closes it.
            int start = pos + 3;
            int end = BlockGrammar.shortPayloadEnd(block, pos);
            if (end < 0) {
                int length = BlockGrammar.readLength(block, pos);
                if (length < 0) {
                    return null;
                }
                start = BlockGrammar.payloadStart(pos, length);
                end = start + length;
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
                value = string(block, start, end - start);
            }
            values[i] = value;
            pos = end + 1;
        }
        return pos == n ? values : null;
    }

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
}
