package com.quendrel.lumivane.lmv;

import java.io.IOException;
import java.io.PrintStream;
import java.nio.file.Files;
import java.nio.file.InvalidPathException;
import java.nio.file.Path;
import java.util.List;
import java.util.Set;

/** One subcommand of lmv: its help text, its options, and what it does. */
abstract class Command {
    /** The subcommand's name, as typed after lmv. */
    abstract String name();

    /** The synopsis line after "usage: lmv ". */
    abstract String synopsis();

    /** One sentence for the overview. */
    abstract String summary();

    /** The help text after the synopsis: what it does, then each option. */
    abstract String details();

    /** The option names it accepts, without the leading dashes. */
    abstract Set<String> options();

    abstract void run(CommandLine line, PrintStream out) throws CliException;

    final String help() {
        return "usage: lmv " + synopsis() + "\n\n" + details();
    }

    /** The operands, checked against their names; {@code optional} of them may be left out at the end. */
    final List<String> operands(CommandLine line, int optional, String... names) throws CliException {
        List<String> operands = line.operands();
        if (operands.size() > names.length) {
            throw CliException.usage(name() + ": unexpected operand '" + operands.get(names.length) + "'"
                    + " (usage: lmv " + synopsis() + ")");
        }
        if (operands.size() < names.length - optional) {
            throw CliException.usage(name() + ": missing " + names[operands.size()] + " (usage: lmv " + synopsis() + ")");
        }
        return operands;
    }

    static Path path(String text) throws CliException {
        try {
            if (text.isEmpty()) {
                throw new InvalidPathException(text, "empty");
            }
            return Path.of(text);
        } catch (InvalidPathException e) {
            throw CliException.usage("'" + text + "' is not a valid path");
        }
    }

    /** Refuses an output that is one of the inputs (directly or through another name). */
    static void distinct(Path output, Path... inputs) throws CliException {
        for (Path input : inputs) {
            boolean same = output.toAbsolutePath().normalize().equals(input.toAbsolutePath().normalize());
            if (!same && Files.exists(output) && Files.exists(input)) {
                try {
                    same = Files.isSameFile(output, input);
                } catch (IOException e) {
                    same = false;
                }
            }
            if (same) {
                throw CliException.usage("the output " + output + " is the input " + input + "; choose another output");
            }
        }
    }

    static void sameSize(Frame frame, Path framePath, Frame other, Path otherPath) throws CliException {
        if (frame.width != other.width || frame.height != other.height) {
            throw CliException.failed(otherPath + " is " + other.size() + " but " + framePath + " is " + frame.size()
                    + "; the frames must have the same size");
        }
    }

    /** {@code --region X,Y,W,H} inside the frame, or the whole frame when absent. */
    static int[] region(String option, String text, Frame frame) throws CliException {
        if (text == null) {
            return new int[] {0, 0, frame.width, frame.height};
        }
        int[] region = Values.integers(option, text, 4, 0, Integer.MAX_VALUE);
        if (region[2] < 1 || region[3] < 1) {
            throw CliException.usage("option --" + option + ": " + text + " is empty (W and H must be at least 1)");
        }
        if ((long) region[0] + region[2] > frame.width || (long) region[1] + region[3] > frame.height) {
            throw CliException.usage("option --" + option + ": " + text + " does not lie inside the " + frame.size()
                    + " frame");
        }
        return region;
    }

    interface NativeCall<T> {
        T run();
    }

    /** The wall time of the last library call made with it. */
    static final class Stopwatch {
        long nanos;

        double millis() {
            return nanos / 1e6;
        }
    }

    /**
     * Runs a library call, timed by {@code stopwatch} if not null; an exception from it fails the
     * command with its message.
     */
    static <T> T call(String method, Stopwatch stopwatch, NativeCall<T> call) throws CliException {
        long start = System.nanoTime();
        try {
            return call.run();
        } catch (RuntimeException e) {
            throw CliException.failed(method + " failed: " + e.getMessage());
        } finally {
            if (stopwatch != null) {
                stopwatch.nanos = System.nanoTime() - start;
            }
        }
    }
}
