package com.quendrel.lumivane.imagej.driver;

import ij.IJ;
import ij.ImageJ;
import ij.WindowManager;
import ij.macro.Interpreter;
import java.awt.Frame;
import java.awt.Rectangle;
import java.awt.Robot;
import java.awt.Window;
import java.awt.image.BufferedImage;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import javax.imageio.ImageIO;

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
                        && command.equals(((java.awt.Dialog) window).getTitle())) {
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
