package torvanel.shrunkapp;

import com.vantrixstudio.android.plugins.torvanel.ParameterBlock;
import com.vantrixstudio.android.plugins.torvanel.Torvanel;
import java.io.PrintStream;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;

/**
 * An app's setup as a game would write it, using only the plug-in's public API, to be shrunk
 * and obfuscated together with torvanel.jar. Its lines on standard output show that each path
 * through the shrunk code was taken:
 *
 * <pre>
 * game.add    (a, b)  the sum and the string "sum"
 * game.echo           raw: sends the parameter block back
 * game.score  (name)  queues a call of Lua's "game.scored" (name, 1735000000123, true)
 * game.fail           throws; the error listener prints "[listener] ID: MESSAGE"
 * game.stock  (map, list)  through call: the map's count and the list's names, as a table
 * game.buy    (item)  request handler: keeps the reply for game.deliver
 * game.deliver        sends the kept reply a receipt table
 * game.refuse         request handler: fails with "sold out"
 * game.cart   (prices, names)  typed, through call: the table {total = the sum of the prices'
 *                     values, first = the first name}, and the number of arguments
 * game.twice  (x, flag)  typed, through callJava: x * 2 and flag
 * game.ask    (x)     asks Lua's "game.double" (requestLua) and prints "[ask] " and the
 *                     answer, or the failure
 * </pre>
 * It also sets and resets the queue limit and reads the queue's count, and prints the
 * shutdown report when the listener gets one.
 */
public final class ShrunkGame {
    private ShrunkGame() {
    }

    private static final PrintStream OUT = System.out;

    private static void say(String line) {
        synchronized (OUT) {
            OUT.println(line);
            OUT.flush();
        }
    }

    private static Torvanel.Reply pendingPurchase;

    public static void setup() {
        Torvanel.setPrintSink(text -> say("[shrunk] " + text));
        Torvanel.setErrorListener((id, error) -> {
            if (error instanceof Torvanel.ShutdownReport) {
                Torvanel.ShutdownReport report = (Torvanel.ShutdownReport) error;
                say("[shutdown] " + report.droppedCalls() + " " + report.droppedReplies() + " "
                        + report.closedRequests());
            } else {
                say("[listener] " + id + ": " + error);
            }
        });
        Torvanel.setQueueLimit(1000);
        Torvanel.setQueueLimit(0);
        say("[queue] " + Torvanel.getQueuedCallCount());
        Torvanel.setHandler("game.stock", params -> {
            Map<?, ?> counts = (Map<?, ?>) params[0];
            List<?> names = (List<?>) params[1];
            double count = 0;
            for (Object value : counts.values()) {
                count += (Double) value;
            }
            Map<String, Object> stock = new HashMap<>();
            stock.put("count", count);
            stock.put("names", new ArrayList<Object>(names));
            return new Object[] {stock};
        });
        Torvanel.setRequestHandler("game.buy", (params, reply) -> {
            if (!reply.isOpen()) {
                throw new IllegalStateException("a new reply must be open");
            }
            pendingPurchase = reply;
        });
        Torvanel.setHandler("game.deliver", params -> {
            Map<String, Object> receipt = new HashMap<>();
            receipt.put("item", "gem");
            receipt.put("codes", new Object[] {1, 2});
            boolean sent = pendingPurchase.send(receipt);
            boolean again = pendingPurchase.send(receipt);
            return new Object[] {sent, again};
        });
        Torvanel.setRequestHandler("game.refuse", (params, reply) -> reply.fail("sold out"));
        Torvanel.setHandler("game.add", params -> new Object[] {
            (Double) params[0] + (Double) params[1], "sum"});
        Torvanel.setRawHandler("game.echo", params -> {
            ParameterBlock.decodeRaw(params);
            return params;
        });
        Torvanel.setHandler("game.score", params -> {
            Torvanel.callLua("game.scored", params[0], 1735000000123L, true);
            return null;
        });
        Torvanel.setHandler("game.fail", params -> {
            throw new IllegalStateException("no such level");
        });
        Torvanel.setTypedHandler("game.cart", (in, out) -> {
            Torvanel.Args prices = in.table(0).values();
            double total = 0;
            for (int p = 0; p < prices.count(); p++) {
                total += prices.number(p);
            }
            out.beginTable().key("total").add(total).key("first").add(in.table(1).string(0))
                    .endTable().add(in.count());
        });
        Torvanel.setHandler("game.ask", params -> {
            Torvanel.requestLua("game.double", new Torvanel.LuaAnswer() {
                @Override
                public void onAnswer(Object[] results) {
                    say("[ask] " + results[0]);
                }

                @Override
                public void onFailure(String message) {
                    say("[ask] failed: " + message);
                }
            }, params[0]);
            return null;
        });
        Torvanel.setTypedHandler("game.twice",
                (in, out) -> out.add(in.number(0) * 2).add(in.bool(1)));
    }
}
