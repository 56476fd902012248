package com.quendrel.lumivane.imagej.driver;

import ij.IJ;
import ij.ImageJ;
import ij.ImagePlus;
import ij.WindowManager;
import ij.gui.GenericDialog;
import ij.macro.Interpreter;
import java.awt.Button;
import java.awt.Checkbox;
import java.awt.Component;
import java.awt.Container;
import java.awt.EventQueue;
import java.awt.Frame;
import java.awt.Rectangle;
import java.awt.Robot;
import java.awt.TextField;
import java.awt.Window;
import java.awt.event.ActionEvent;
import java.awt.event.ItemEvent;
import java.awt.event.KeyEvent;
import java.awt.event.TextEvent;
import java.awt.image.BufferedImage;
import java.io.IOException;
import java.lang.management.ManagementFactory;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;
import java.util.Vector;
import javax.imageio.ImageIO;
import javax.swing.JEditorPane;

/**
 * Drives a real ImageJ (its window, menus and plugin class loader) for the tests, under a virtual
 * display. It never relies on ImageJ ending by itself, nor on a macro error being reported in a
 * window: every error message is redirected to the Log, every step's outcome is written to the
 * report, and the driver ends the JVM itself.
 *
 * <pre>
 * run STEPS REPORT          runs each step of STEPS (macro code after a line "#step NAME")
 * screenshot MACRO COMMAND PNG
 *                           runs MACRO, starts COMMAND with its dialog, and saves the screen
 * </pre>
 *
 * <p>A step's macro reaches what a person does with {@code call("...ImageJDriver.NAME", ...)}:
 * {@link #escapeAfter} presses Esc from another thread, {@link #workers} counts the library calls
 * still running apart, and {@link #dialog} works a command's dialog as a person would.
 */
public final class ImageJDriver {
    private ImageJDriver() {}

    public static void main(String[] args) throws Exception {
        int status = 1;
        try {
            new ImageJ(ImageJ.STANDALONE);
            if (args.length == 3 && args[0].equals("run")) {
                runSteps(Path.of(args[1]), Path.of(args[2]));
                status = 0;
            } else if (args.length == 4 && args[0].equals("screenshot")) {
                screenshot(Files.readString(Path.of(args[1])), args[2], Path.of(args[3]));
                status = 0;
            } else {
                System.err.println("usage: ImageJDriver run STEPS REPORT | screenshot MACRO COMMAND PNG");
            }
        } catch (Throwable e) {
            e.printStackTrace();
        } finally {
            Runtime.getRuntime().halt(status);  // ImageJ may wait for a window that will never close
        }
    }

    private static void runSteps(Path stepsFile, Path reportFile) throws IOException {
        List<String[]> steps = parse(Files.readString(stepsFile));
        StringBuilder report = new StringBuilder();
        for (String[] step : steps) {
            IJ.redirectErrorMessages(true);
            int logStart = logText().length();
            String outcome;
            try {
                Interpreter interpreter = new Interpreter();
                interpreter.setIgnoreErrors(true);
                interpreter.run(step[1]);
                // A plugin's IJ.error aborts the macro with its message, without counting as a macro error.
                String message = interpreter.getErrorMessage();
                outcome = interpreter.wasError() || message != null ? "error: " + oneLine(message) : "ok";
            } catch (Throwable e) {
                outcome = "exception: " + oneLine(String.valueOf(e));
            }
            String log = logText();
            String added = log.length() >= logStart ? log.substring(logStart) : log;
            report.append("step ").append(step[0]).append('\t').append(outcome).append('\n');
            for (String line : added.split("\n")) {
                if (!line.isBlank()) {
                    report.append("log ").append(step[0]).append('\t').append(line).append('\n');
                }
            }
            Files.writeString(reportFile, report, StandardCharsets.UTF_8);
        }
        report.append("done\n");
        Files.writeString(reportFile, report, StandardCharsets.UTF_8);
    }

    private static List<String[]> parse(String text) {
        List<String[]> steps = new ArrayList<>();
        String name = null;
        StringBuilder code = new StringBuilder();
        for (String line : text.split("\n", -1)) {
            if (line.startsWith("#step ")) {
                if (name != null) {
                    steps.add(new String[] {name, code.toString()});
                }
                name = line.substring(6).trim();
                code.setLength(0);
            } else {
                code.append(line).append('\n');
            }
        }
        if (name != null) {
            steps.add(new String[] {name, code.toString()});
        }
        return steps;
    }

    private static String logText() {
        String log = IJ.getLog();
        return log == null ? "" : log;
    }

    private static String oneLine(String text) {
        return text == null ? "(no message)" : text.replace('\n', ' ').replace('\r', ' ');
    }

    private static volatile long escapeSent;

    /** Presses Esc, as ImageJ's key handler does, {@code millis} ms from now, from another thread. */
    public static String escapeAfter(String millis) {
        escapeSent = 0;
        Thread presser = new Thread(() -> {
            try {
                Thread.sleep(Long.parseLong(millis));
            } catch (InterruptedException e) {
                return;
            }
            escapeSent = System.nanoTime();
            IJ.setKeyDown(KeyEvent.VK_ESCAPE);
        }, "escape");
        presser.setDaemon(true);
        presser.start();
        return "";
    }

    /** Milliseconds since Esc was pressed, or -1 if it was not. */
    public static String sinceEscape() {
        long sent = escapeSent;
        return sent == 0 ? "-1" : String.valueOf((System.nanoTime() - sent) / 1_000_000);
    }

    /** How many library calls run apart (threads named "lmv ..."), as "name, name". */
    public static String workers() {
        List<String> names = new ArrayList<>();
        for (Thread thread : Thread.getAllStackTraces().keySet()) {
            if (thread.isAlive() && thread.getName().startsWith("lmv ")) {
                names.add(thread.getName());
            }
        }
        return names.size() + (names.isEmpty() ? "" : ": " + String.join(", ", names));
    }

    /**
     * Starts {@code command} on the current image without a macro, so that its dialog opens, and
     * works the dialog by {@code actions}, separated by ";": {@code number:I=TEXT} and
     * {@code text:I=TEXT} type into the I-th numeric or text field; {@code preview:on} and
     * {@code preview:off} click Preview and wait for its work to end; {@code save:NAME} saves the
     * image as FOLDER/NAME.tif; {@code fields} logs the fields' contents; {@code help} clicks Help
     * and logs the text shown; {@code wait:MS} waits; {@code status} logs the status bar;
     * {@code tick} switches Preview on without waiting; {@code okay} logs whether OK is enabled;
     * {@code note} logs the dialog's notes, {@code awaitnote:TEXT@MS} once they hold TEXT or MS have passed;
     * {@code ok} and {@code cancel} close the dialog and wait for the command to end.
     */
    public static String dialog(String command, String actions, String folder) {
        try {
            workDialog(command, actions, folder);
            return "";
        } catch (Exception | AssertionError e) {
            IJ.log("failure\t" + oneLine(String.valueOf(e)));
            return "failure";
        }
    }

    private static void workDialog(String command, String actions, String folder) throws Exception {
        ImagePlus image = WindowManager.getCurrentImage();
        Thread runner = new Thread(() -> IJ.run(command), "dialog of " + command);
        runner.setDaemon(true);
        runner.start();
        // The dialog's title is the command without the "..." of its menu item.
        GenericDialog dialog = waitForDialog(command.replaceFirst("\\.\\.\\.$", ""));
        for (String action : actions.split(";")) {
            String[] parts = action.trim().split(":", 2);
            String argument = parts.length > 1 ? parts[1] : "";
            switch (parts[0]) {
                case "number":
                case "text": {
                    String[] assignment = argument.split("=", 2);
                    Vector<?> fields = parts[0].equals("number") ? dialog.getNumericFields() : dialog.getStringFields();
                    TextField field = (TextField) fields.get(Integer.parseInt(assignment[0]));
                    EventQueue.invokeAndWait(() -> {
                        field.setText(assignment[1]);
                        dialog.textValueChanged(new TextEvent(field, TextEvent.TEXT_VALUE_CHANGED));
                    });
                    waitForPreview(command);
                    break;
                }
                case "preview": {
                    Checkbox preview = dialog.getPreviewCheckbox();
                    boolean on = argument.equals("on");
                    EventQueue.invokeAndWait(() -> {
                        preview.setState(on);
                        dialog.itemStateChanged(new ItemEvent(preview, ItemEvent.ITEM_STATE_CHANGED, preview,
                                on ? ItemEvent.SELECTED : ItemEvent.DESELECTED));
                    });
                    waitForPreview(command);
                    break;
                }
                case "save":
                    IJ.saveAsTiff(image, Path.of(folder, argument + ".tif").toString());
                    break;
                case "fields": {
                    List<String> texts = new ArrayList<>();
                    for (Vector<?> fields : new Vector<?>[] {dialog.getNumericFields(), dialog.getStringFields()}) {
                        for (Object field : fields != null ? fields : new Vector<Object>()) {
                            texts.add(((TextField) field).getText());
                        }
                    }
                    IJ.log("fields\t" + String.join("|", texts));
                    break;
                }
                case "help":
                    IJ.log("help\t" + oneLine(helpText(dialog)));
                    break;
                case "type": {
                    // One character at a time, as a person types, without waiting for the preview.
                    String[] assignment = argument.split("=", 2);
                    String[] textAndPause = assignment[1].split("@", 2);
                    TextField field = (TextField) dialog.getNumericFields().get(Integer.parseInt(assignment[0]));
                    for (int end = 1; end <= textAndPause[0].length(); end++) {
                        String typed = textAndPause[0].substring(0, end);
                        EventQueue.invokeAndWait(() -> {
                            field.setText(typed);
                            dialog.textValueChanged(new TextEvent(field, TextEvent.TEXT_VALUE_CHANGED));
                        });
                        Thread.sleep(Long.parseLong(textAndPause[1]));
                    }
                    break;
                }
                case "wait":
                    Thread.sleep(Long.parseLong(argument));
                    break;
                case "tick": {
                    // Preview on, without waiting for its work.
                    Checkbox preview = dialog.getPreviewCheckbox();
                    EventQueue.invokeAndWait(() -> {
                        preview.setState(true);
                        dialog.itemStateChanged(new ItemEvent(preview, ItemEvent.ITEM_STATE_CHANGED, preview,
                                ItemEvent.SELECTED));
                    });
                    break;
                }
                case "okay":
                    IJ.log("ok enabled\t" + button(dialog, "OK").isEnabled());
                    break;
                case "settle":
                    waitForPreview(command);
                    break;
                case "watch":
                    watchCalls();
                    break;
                case "peak":
                    IJ.log("peak\t" + peakCalls);
                    break;
                case "cpu":
                    IJ.log("cpu\t" + cpuSeconds(argument));
                    break;
                case "calls":
                    IJ.log("calls end\t" + callsEnd());
                    break;
                case "note":
                    IJ.log("note\t" + oneLine(notes(dialog)));
                    break;
                case "awaitnote": {
                    // The dialog's notes once they hold TEXT, or as they are after MILLIS: TEXT@MILLIS.
                    String[] textAndMillis = argument.split("@", 2);
                    long deadline = System.nanoTime() + Long.parseLong(textAndMillis[1]) * 1_000_000L;
                    while (!notes(dialog).contains(textAndMillis[0]) && System.nanoTime() < deadline) {
                        Thread.sleep(20);
                    }
                    IJ.log("note\t" + oneLine(notes(dialog)));
                    break;
                }
                case "status":
                    IJ.log("status\t" + ImageJ.getStatusBarText());
                    break;
                case "ok":
                case "cancel":
                    Button button = button(dialog, parts[0].equals("ok") ? "OK" : "Cancel");
                    EventQueue.invokeAndWait(() -> dialog.actionPerformed(
                            new ActionEvent(button, ActionEvent.ACTION_PERFORMED, button.getLabel())));
                    runner.join(120_000);
                    break;
                default:
                    throw new IllegalArgumentException("no such dialog action: " + action);
            }
        }
        if (runner.isAlive()) {
            throw new IllegalStateException("the dialog of " + command + " is still open after " + actions);
        }
    }

    /** The processor time that this process takes in the next {@code millis} ms, in seconds, as text. */
    public static String cpuSeconds(String millis) throws InterruptedException {
        com.sun.management.OperatingSystemMXBean system =
                (com.sun.management.OperatingSystemMXBean) ManagementFactory.getOperatingSystemMXBean();
        long before = system.getProcessCpuTime();
        Thread.sleep(Long.parseLong(millis));
        return String.format(Locale.ROOT, "%.3f", (system.getProcessCpuTime() - before) * 1e-9);
    }

    private static volatile int peakCalls;

    /** Starts to record the most library calls that run apart at once ({@code peak} logs it). */
    private static void watchCalls() {
        peakCalls = 0;
        Thread watcher = new Thread(() -> {
            while (true) {
                int running = Integer.parseInt(workers().split(":")[0]);
                peakCalls = Math.max(peakCalls, running);
                try {
                    Thread.sleep(5);
                } catch (InterruptedException e) {
                    return;
                }
            }
        }, "watch of the library calls");
        watcher.setDaemon(true);
        watcher.start();
    }

    /** Milliseconds until no library call runs apart (at most 300 s), as text. */
    public static String callsEnd() throws InterruptedException {
        long start = System.nanoTime();
        while (!workers().equals("0") && System.nanoTime() - start < 300_000_000_000L) {
            Thread.sleep(20);
        }
        return String.valueOf((System.nanoTime() - start) / 1_000_000);
    }

    /** The texts of the dialog's notes (its labels), separated by " | ". */
    private static String notes(GenericDialog dialog) {
        List<String> texts = new ArrayList<>();
        collectLabels(dialog, texts);
        return String.join(" | ", texts);
    }

    private static void collectLabels(Component component, List<String> texts) {
        if (component instanceof java.awt.Label) {
            texts.add(((java.awt.Label) component).getText());
        } else if (component instanceof ij.gui.MultiLineLabel) {
            texts.add(multiLineText((ij.gui.MultiLineLabel) component));
        }
        if (component instanceof Container) {
            for (Component child : ((Container) component).getComponents()) {
                collectLabels(child, texts);
            }
        }
    }

    // ImageJ's multi-line label keeps its lines to itself.
    private static String multiLineText(ij.gui.MultiLineLabel label) {
        try {
            java.lang.reflect.Field lines = ij.gui.MultiLineLabel.class.getDeclaredField("lines");
            lines.setAccessible(true);
            return String.join(" ", (String[]) lines.get(label));
        } catch (ReflectiveOperationException e) {
            return "(unreadable: " + e + ")";
        }
    }

    /** Runs {@code command} on a thread of its own and returns the text of the window it opens, which it closes. */
    public static String windowText(String command) throws Exception {
        List<Window> before = List.of(Window.getWindows());
        Thread runner = new Thread(() -> IJ.run(command), "window of " + command);
        runner.setDaemon(true);
        runner.start();
        return oneLine(newWindowText(before));
    }

    private static GenericDialog waitForDialog(String title) throws InterruptedException {
        for (int tries = 0; tries < 400; tries++) {
            for (Window window : Window.getWindows()) {
                if (window.isShowing() && window instanceof GenericDialog
                        && title.equals(((GenericDialog) window).getTitle())) {
                    return (GenericDialog) window;
                }
            }
            Thread.sleep(50);
        }
        throw new IllegalStateException("the dialog of " + title + " did not open");
    }

    /**
     * Waits until ImageJ's preview thread of {@code command} has ended, or has waited for the next
     * change without a break for 300 ms: while it works it runs or sleeps, never waits untimed.
     */
    private static void waitForPreview(String command) throws InterruptedException {
        Thread.sleep(100);
        int calm = 0;
        for (int tries = 0; tries < 6000 && calm < 15; tries++) {
            Thread preview = null;
            for (Thread thread : Thread.getAllStackTraces().keySet()) {
                if (thread.getName().equals(command + " Preview") && thread.isAlive()) {
                    preview = thread;
                }
            }
            calm = preview == null || preview.getState() == Thread.State.WAITING ? calm + 1 : 0;
            Thread.sleep(20);
        }
    }

    private static Button button(GenericDialog dialog, String label) {
        for (Button button : dialog.getButtons()) {
            if (button != null && label.equals(button.getLabel().trim())) {
                return button;
            }
        }
        throw new IllegalStateException("the dialog has no button " + label);
    }

    /** Clicks Help and returns the text of the window it opens, which it closes. */
    private static String helpText(GenericDialog dialog) throws Exception {
        Button help = button(dialog, "Help");
        List<Window> before = List.of(Window.getWindows());
        EventQueue.invokeLater(() -> dialog.actionPerformed(new ActionEvent(help, ActionEvent.ACTION_PERFORMED, "Help")));
        return newWindowText(before);
    }

    /** The text of the first window with a text pane that is not among {@code before}; closes it. */
    private static String newWindowText(List<Window> before) throws InterruptedException {
        for (int tries = 0; tries < 200; tries++) {
            Thread.sleep(50);
            for (Window window : Window.getWindows()) {
                if (window.isShowing() && !before.contains(window)) {
                    JEditorPane pane = find(window, JEditorPane.class);
                    if (pane != null) {
                        String text = pane.getText();
                        EventQueue.invokeLater(window::dispose);
                        return text;
                    }
                }
            }
        }
        throw new IllegalStateException("no window with a text opened");
    }

    private static <T> T find(Component component, Class<T> type) {
        if (type.isInstance(component)) {
            return type.cast(component);
        }
        if (component instanceof Container) {
            for (Component child : ((Container) component).getComponents()) {
                T found = find(child, type);
                if (found != null) {
                    return found;
                }
            }
        }
        return null;
    }

    /** Opens the dialog of {@code command} over the images that {@code macro} opens, and saves the screen. */
    private static void screenshot(String macro, String command, Path png) throws Exception {
        IJ.runMacro(macro);
        Thread dialogThread = new Thread(() -> IJ.run(command), "dialog");
        dialogThread.setDaemon(true);
        dialogThread.start();
        Window dialog = null;
        for (int tries = 0; tries < 200 && dialog == null; tries++) {
            Thread.sleep(100);
            for (Window window : Window.getWindows()) {
                if (window.isShowing() && window instanceof java.awt.Dialog
                        && command.replaceFirst("\\.\\.\\.$", "").equals(((java.awt.Dialog) window).getTitle())) {
                    dialog = window;
                }
            }
        }
        if (dialog == null) {
            throw new IllegalStateException("the dialog of " + command + " did not open");
        }
        Frame image = WindowManager.getCurrentWindow();
        // The dialog over the lower right of the image, both in full view.
        if (image != null) {
            image.setLocation(0, 0);
            dialog.setLocation(Math.max(0, image.getWidth() - dialog.getWidth() - 24),
                    Math.max(0, image.getHeight() - dialog.getHeight() - 24));
        }
        dialog.toFront();
        Thread.sleep(1500);
        Rectangle area = new Rectangle(0, 0, 0, 0);
        for (Window window : new Window[] {image, dialog}) {
            if (window != null) {
                area = area.union(window.getBounds());
            }
        }
        BufferedImage shot = new Robot().createScreenCapture(area);
        ImageIO.write(shot, "png", png.toFile());
        dialog.dispose();
    }
}
