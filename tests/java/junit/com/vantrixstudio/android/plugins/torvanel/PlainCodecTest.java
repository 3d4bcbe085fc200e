package com.vantrixstudio.android.plugins.torvanel;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotSame;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.math.BigDecimal;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.Random;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.atomic.AtomicLong;
import java.util.concurrent.atomic.AtomicReference;
import org.junit.jupiter.api.Test;

/**
 * The one-pass writer of a Handler's results and the quick number reader give exactly what the
 * general writer and reader give: the same bytes, the same failures, the same doubles.
 */
class PlainCodecTest {
    private static final String LONG_ASCII = String.join("", Collections.nCopies(40, "abcdefgh"));

    /** Result arrays of every kind: those the one pass writes, and those it hands on. */
    private static List<Object[]> results() {
        List<Object[]> results = new ArrayList<>(Arrays.asList(
                new Object[] {true, 1.5, "abc"},
                new Object[] {},
                null,
                new Object[] {null, false, ""},
                new Object[] {0.0, -0.0, 42.0, -7.0, 0.1, -0.25, 1e-9, 123456789.000001},
                new Object[] {Double.NaN, Double.POSITIVE_INFINITY, Double.NEGATIVE_INFINITY},
                new Object[] {1.0 / 3, 1e300, Math.PI, 0x1p53, -0x1p53 + 1, 9007199254740991.0},
                new Object[] {Integer.MIN_VALUE, Integer.MAX_VALUE, 0, -1},
                new Object[] {Long.MAX_VALUE, Long.MIN_VALUE, (1L << 53) - 1, -(1L << 53)},
                new Object[] {(byte) 7, (short) -8, 2.5f, new BigDecimal("0.25"),
                    new AtomicLong(5)},
                new Object[] {"caf\u00e9", "\ud83d\ude00", "\ud800", "a#b*c\0"},
                new Object[] {new StringBuilder("sb"), new byte[] {0, '#', (byte) 0xff}},
                new Object[] {LONG_ASCII, "tail"},
                new Object[] {"x", LONG_ASCII.substring(0, 243)},
                new Object[] {Arrays.asList(1, 2)},
                new Object[] {new Object[] {"nested"}},
                new Object[] {Collections.singletonMap("k", "v")},
                new Object[] {new Object()},
                new Object[] {true, new int[] {1}}));
        // Each number item at every place near the end of the scratch array, the longest
        // fixed-point text (18 chars, an item of 23 bytes) among them.
        for (Object number : new Object[] {-900719925474099.1, -9007199254740991L, 1.5, -0.5}) {
            for (int pad = 200; pad < 256; pad++) {
                results.add(new Object[] {LONG_ASCII.substring(0, pad), number});
                results.add(new Object[] {LONG_ASCII.substring(0, pad), true, number, null});
            }
        }
        // U+0080, the first char of two UTF-8 bytes, among ASCII chars.
        results.add(new Object[] {"\u0080", "a\u0080", "\u007f", "\u0081b"});
        results.add(new Object[] {LONG_ASCII.substring(0, 20) + "\u0080"});
        // Blocks at the edge of the scratch array: numbers and strings until it is full.
        for (int count = 1; count <= 90; count += 7) {
            Object[] numbers = new Object[count];
            Object[] strings = new Object[count];
            for (int i = 0; i < count; i++) {
                numbers[i] = -1234567.890123 * (i + 1);
                strings[i] = LONG_ASCII.substring(0, i % 9);
            }
            results.add(numbers);
            results.add(strings);
        }
        Random random = new Random(7);
        for (int r = 0; r < 2000; r++) {
            Object[] values = new Object[random.nextInt(6)];
            for (int i = 0; i < values.length; i++) {
                switch (random.nextInt(6)) {
                    case 0:
                        values[i] = random.nextBoolean();
                        break;
                    case 1:
                        values[i] = Math.round(random.nextGaussian() * 1e6) / 1000.0;
                        break;
                    case 2:
                        values[i] = Double.longBitsToDouble(random.nextLong());
                        break;
                    case 3:
                        values[i] = random.nextInt();
                        break;
                    case 4:
                        values[i] = LONG_ASCII.substring(0, random.nextInt(20));
                        break;
                    default:
                        values[i] = null;
                }
            }
            results.add(values);
        }
        return results;
    }

    /** The block or the failure's class and message. */
    private static String written(Object[] values, boolean plain) {
        try {
            byte[] block =
                    plain ? BlockWriter.writePlain(values) : BlockWriter.write(values, false);
            return new String(block, StandardCharsets.ISO_8859_1);
        } catch (RuntimeException e) {
            return e.getClass().getName() + ": " + e.getMessage();
        }
    }

    @Test
    void thePlainWriterWritesWhatTheWriterWrites() {
        for (Object[] values : results()) {
            assertEquals(written(values, false), written(values, true),
                    () -> "the writers differ on " + Arrays.deepToString(values));
        }
    }

    @Test
    void eachBlockOfThePlainWriterIsAnArrayOfItsOwn() {
        byte[] first = BlockWriter.writePlain(new Object[] {"one"});
        byte[] second = BlockWriter.writePlain(new Object[] {"two"});
        assertNotSame(first, second);
        assertEquals("1#S3*one#", new String(first, StandardCharsets.US_ASCII));
        assertEquals("1#S3*two#", new String(second, StandardCharsets.US_ASCII));
    }

    @Test
    void threadsWritingAtOnceEachGetTheirOwnBlocks() throws InterruptedException {
        final int threads = 4;
        final CountDownLatch start = new CountDownLatch(1);
        final AtomicReference<String> wrong = new AtomicReference<>();
        List<Thread> writers = new ArrayList<>();
        for (int t = 0; t < threads; t++) {
            final String text = "thread " + t;
            final double number = t + 0.5;
            Thread writer = new Thread(() -> {
                String expected = written(new Object[] {text, number}, false);
                try {
                    start.await();
                } catch (InterruptedException e) {
                    return;
                }
                for (int i = 0; i < 20000 && wrong.get() == null; i++) {
                    String block = written(new Object[] {text, number}, true);
                    if (!block.equals(expected)) {
                        wrong.compareAndSet(null, block + " instead of " + expected);
                    }
                }
            });
            writers.add(writer);
            writer.start();
        }
        start.countDown();
        for (Thread writer : writers) {
            writer.join();
        }
        assertEquals(null, wrong.get());
    }

    @Test
    void theQuickNumberReaderReadsAsTheExactReaderReads() {
        List<String> texts = new ArrayList<>(Arrays.asList("0", "7", "42", "1.5", "0.25", "00",
                "007", "0.0", "0.000", "1.", ".5", "-1", "+1", "1e3", "1.2.3", "", ".", "-0",
                "123456789012345", "1234567890123456", "12345678901234.5", "0.0000000000001",
                "9.99999999999999", "nan", "inf", "1 ", " 1", "1,5"));
        Random random = new Random(11);
        for (int r = 0; r < 20000; r++) {
            StringBuilder text = new StringBuilder();
            int length = 1 + random.nextInt(16);
            for (int i = 0; i < length; i++) {
                int kinds = random.nextInt(4) == 0 ? 13 : 10;
                text.append("0123456789.-e".charAt(random.nextInt(kinds)));
            }
            texts.add(text.toString());
        }
        for (String text : texts) {
            byte[] bytes = ("<" + text + ">").getBytes(StandardCharsets.ISO_8859_1);
            int end = bytes.length - 1;
            double quick = NumberText.readPlainDecimal(bytes, 1, end);
            if (quick == quick) {
                double exact = NumberText.readExactDecimal(bytes, 1, end);
                assertEquals(Double.doubleToRawLongBits(exact), Double.doubleToRawLongBits(quick),
                        () -> "\"" + text + "\" read as " + quick);
                assertTrue(end - 1 <= 15, () -> "\"" + text + "\" is too long to be read quickly");
            }
        }
    }

    @Test
    void theFixedPointItemInOneGoIsTheItemOfItsScale() {
        Random random = new Random(5);
        double[] values = new double[5000];
        for (int i = 0; i < values.length; i++) {
            values[i] = i % 2 == 0 ? Double.longBitsToDouble(random.nextLong())
                    : Math.round(random.nextGaussian() * 1e8) / Math.pow(10, random.nextInt(12));
        }
        for (double value : values) {
            byte[] once = new byte[40];
            int end = NumberText.writeFixedPointItem(once, 0, value);
            int scale = NumberText.fixedPointScale(value);
            assertEquals(scale < 0, end < 0, () -> value + " has a fixed-point form for one only");
            if (scale >= 0) {
                byte[] twice = new byte[40];
                int expectedEnd = NumberText.writeFixedPointItem(twice, 0, value, scale);
                assertArrayEquals(Arrays.copyOf(twice, expectedEnd), Arrays.copyOf(once, end),
                        () -> "the items of " + value + " differ");
            }
        }
    }
}
