package com.vantrixstudio.vantrix;

import java.io.IOException;
import java.io.OutputStreamWriter;
import java.io.Writer;
import java.lang.reflect.Method;
import java.lang.reflect.Proxy;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayDeque;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.Deque;
import java.util.HashMap;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/**
 * vantrix-run's --trace: a tracer of the companion class (Torvanel.Tracer, reached by name, so
 * that this jar needs the companion jar only at run time) that keeps each section as a complete
 * event of its thread, and writes them as trace-event JSON, which Perfetto, chrome://tracing
 * and speedscope open. Each thread's events are written in the order they began, an outer one
 * before those inside it; a section still open when the file is written ends there.
 */
public final class TraceFile {
    private TraceFile() {
    }

    private static final String COMPANION = "com.vantrixstudio.android.plugins.torvanel.Torvanel";

    /** One section: its thread, name, start and length in nanoseconds. */
    private static final class Event {
        final long thread;
        final String name;
        final long start;
        long length = -1;

        Event(long thread, String name, long start) {
            this.thread = thread;
            this.name = name;
            this.start = start;
        }
    }

    private static final Object LOCK = new Object();
    private static final List<Event> events = new ArrayList<>();
    private static final Map<Long, Deque<Event>> open = new HashMap<>();
    private static final Map<Long, String> threadNames = new LinkedHashMap<>();
    private static long origin;
    private static long luaThread;

    /** Sets the recording tracer; called on the Lua thread, which the file names so. */
    public static void start() throws ReflectiveOperationException {
        Class<?> companion = Class.forName(COMPANION);
        Class<?> tracer = Class.forName(COMPANION + "$Tracer");
        synchronized (LOCK) {
            origin = System.nanoTime();
            luaThread = Thread.currentThread().getId();
        }
        Object proxy = Proxy.newProxyInstance(tracer.getClassLoader(), new Class<?>[] {tracer},
                (self, method, args) -> {
                    switch (method.getName()) {
                        case "beginSection":
                            begin((String) args[0]);
                            return null;
                        case "endSection":
                            end();
                            return null;
                        case "hashCode":
                            return System.identityHashCode(self);
                        case "equals":
                            return self == args[0];
                        default:
                            return "TraceFile";
                    }
                });
        Method set = companion.getMethod("setTracer", tracer);
        set.invoke(null, proxy);
    }

    private static void begin(String name) {
        long now = System.nanoTime();
        Thread thread = Thread.currentThread();
        synchronized (LOCK) {
            long id = thread.getId();
            if (!threadNames.containsKey(id)) {
                threadNames.put(id, id == luaThread ? "Lua thread" : thread.getName());
            }
            Event event = new Event(id, name, now - origin);
            events.add(event);
            open.computeIfAbsent(id, k -> new ArrayDeque<>()).push(event);
        }
    }

    private static void end() {
        long now = System.nanoTime();
        synchronized (LOCK) {
            Deque<Event> stack = open.get(Thread.currentThread().getId());
            if (stack != null && !stack.isEmpty()) {
                Event event = stack.pop();
                event.length = now - origin - event.start;
            }
        }
    }

    /** Writes the sections recorded so far to the file at {@code path}. */
    public static void write(String path) throws IOException {
        long now = System.nanoTime();
        List<Event> sorted;
        Map<Long, String> names;
        synchronized (LOCK) {
            for (Event event : events) {
                if (event.length < 0) {
                    event.length = now - origin - event.start;
                }
            }
            sorted = new ArrayList<>(events);
            names = new LinkedHashMap<>(threadNames);
        }
        sorted.sort(Comparator.comparingLong((Event e) -> e.thread)
                .thenComparingLong(e -> e.start)
                .thenComparingLong(e -> -e.length));
        try (Writer out = new OutputStreamWriter(Files.newOutputStream(Paths.get(path)),
                StandardCharsets.UTF_8)) {
            out.write("{\"displayTimeUnit\":\"ns\",\"traceEvents\":[\n");
            boolean first = true;
            for (Map.Entry<Long, String> thread : names.entrySet()) {
                out.write(first ? "" : ",\n");
                first = false;
                out.write("{\"ph\":\"M\",\"name\":\"thread_name\",\"pid\":1,\"tid\":"
                        + thread.getKey() + ",\"args\":{\"name\":" + quoted(thread.getValue())
                        + "}}");
            }
            for (Event event : sorted) {
                out.write(first ? "" : ",\n");
                first = false;
                out.write("{\"ph\":\"X\",\"name\":" + quoted(event.name) + ",\"cat\":\"torvanel\""
                        + ",\"pid\":1,\"tid\":" + event.thread + ",\"ts\":" + micros(event.start)
                        + ",\"dur\":" + micros(event.length) + "}");
            }
            out.write("\n]}\n");
        }
    }

    /** Nanoseconds as microseconds with three decimals, the format's unit. */
    private static String micros(long nanos) {
        String fraction = Long.toString(1000 + nanos % 1000).substring(1);
        return (nanos / 1000) + "." + fraction;
    }

    private static String quoted(String text) {
        StringBuilder out = new StringBuilder(text.length() + 2).append('"');
        for (int i = 0; i < text.length(); i++) {
            char c = text.charAt(i);
            if (c == '"' || c == '\\') {
                out.append('\\').append(c);
            } else if (c < 0x20 || Character.isSurrogate(c)
                    && !(Character.isHighSurrogate(c) && i + 1 < text.length()
                            && Character.isLowSurrogate(text.charAt(i + 1)))
                    && !(Character.isLowSurrogate(c) && i > 0
                            && Character.isHighSurrogate(text.charAt(i - 1)))) {
                out.append(String.format("\\u%04x", (int) c));
            } else {
                out.append(c);
            }
        }
        return out.append('"').toString();
    }
}
