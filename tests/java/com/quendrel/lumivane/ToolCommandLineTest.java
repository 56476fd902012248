package com.quendrel.lumivane;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.stream.Stream;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import org.junit.jupiter.params.provider.ValueSource;

/** The tool's help, and its answer to every kind of bad input: one line, the right status, nothing written. */
class ToolCommandLineTest {
    private static final int FAILED = 1;
    private static final int USAGE = 2;

    @TempDir
    Path folder;

    // Files that the cases refer to by name: a.pgm and b.pgm 16 x 12, c.pgm 16 x 14, and an
    // earlier out.pgm that a failed run must leave as it is.
    @BeforeEach
    void files() throws IOException {
        Files.writeString(folder.resolve("out.pgm"), "an earlier result");
        ToolFiles.write(folder.resolve("a.pgm"), 16, 12, 65535, ToolFiles.frame(16, 12, 65535, 1));
        ToolFiles.write(folder.resolve("b.pgm"), 16, 12, 1000, ToolFiles.frame(16, 12, 1000, 2));
        ToolFiles.write(folder.resolve("c.pgm"), 16, 14, 65535, ToolFiles.frame(16, 14, 65535, 3));
        Files.createDirectory(folder.resolve("sub"));
    }

    @ParameterizedTest
    @ValueSource(strings = {"blur", "denoise", "diffuse", "align", "demo"})
    void eachCommandExplainsItselfAndEveryOption(String command) {
        for (List<String> args : List.of(List.of(command, "--help"), List.of(command, "x", "-h"), List.of("help", command))) {
            ToolFiles.Run run = ToolFiles.run(args).assertSucceeded();
            assertTrue(run.out.startsWith("usage: lmv " + command + " "), run.out);
            assertEquals("", run.err);
            String synopsis = run.out.lines().findFirst().orElseThrow();
            Matcher option = Pattern.compile("--[a-z]+").matcher(synopsis);
            int options = 0;
            while (option.find()) {
                String name = option.group();
                assertTrue(run.out.lines().skip(1).anyMatch(line -> line.trim().startsWith(name + " ")),
                        command + " explains " + name + ":\n" + run.out);
                options++;
            }
            assertTrue(options >= 1, synopsis);
        }
    }

    @Test
    void overviewNamesEveryCommand() {
        ToolFiles.Run run = ToolFiles.run("--help").assertSucceeded();
        for (String command : List.of("blur", "denoise", "diffuse", "align", "demo")) {
            assertTrue(run.out.contains("\n  lmv " + command + " "), run.out);
        }
    }

    static Stream<Arguments> badInput() {
        return Stream.of(
                // Input files.
                bad(FAILED, "no such file", "blur", "missing.pgm", "out.pgm"),
                bad(FAILED, "it is a folder", "blur", "sub", "out.pgm"),
                file("P2\n2 2\n255\n1 2 3 4\n", FAILED, "found the magic number 'P2', expected 'P5'"),
                file("P6\n2 2\n255\n............", FAILED, "found the magic number 'P6'"),
                file("", FAILED, "found an empty file"),
                file("P5\n2 2\n0\n\0\0\0\0", FAILED, "the maxval 0 is out of range (1 to 65535)"),
                file("P5\n2 2\n65536\n\0\0\0\0\0\0\0\0", FAILED, "the maxval 65536 is out of range (1 to 65535)"),
                file("P5\n2 2\n99999999999999999999\n\0\0\0\0\0\0\0\0", FAILED, "the maxval is too large"),
                file("P5\n4 3\n65535\n\0\1\0\2\0\3", FAILED, "truncated: the pixel data of a 4 x 3 frame takes 24 bytes, the file holds 6"),
                file("P5\n4 3\n255\n", FAILED, "truncated: the pixel data of a 4 x 3 frame takes 12 bytes, the file holds 0"),
                file("P5\n4 3\n65535", FAILED, "the header ends without the pixel data"),
                file("P5\n0 3\n255\n", FAILED, "the width 0 is out of range"),
                file("P5\n4 x\n255\n", FAILED, "the height is not a number (found 'x')"),
                file("P5\n4\n", FAILED, "the header ends before the height"),
                file("P5\n100000 100000\n255\n", FAILED, "frame 100000 x 100000 is too large"),
                file("P5\n2 1\n1000\n\u0003\u00e8\u0003\u00e9", FAILED, "sample 1001 at (1, 0) exceeds the maxval 1000"),
                // Frames that must match.
                bad(FAILED, "c.pgm is 16 x 14 but a.pgm is 16 x 12", "denoise", "a.pgm", "out.pgm", "--guide", "c.pgm"),
                bad(FAILED, "c.pgm is 16 x 14 but a.pgm is 16 x 12", "diffuse", "a.pgm", "out.pgm", "--guide", "c.pgm"),
                bad(FAILED, "c.pgm is 16 x 14 but a.pgm is 16 x 12", "align", "a.pgm", "c.pgm", "--radius", "2"),
                // Outputs.
                bad(USAGE, "the output a.pgm is the input a.pgm", "blur", "a.pgm", "a.pgm"),
                bad(USAGE, "the output sub/../a.pgm is the input a.pgm", "diffuse", "a.pgm", "sub/../a.pgm"),
                bad(USAGE, "the output b.pgm is the input b.pgm", "denoise", "a.pgm", "b.pgm", "--guide", "b.pgm"),
                bad(USAGE, "the output link.pgm is the input a.pgm", "blur", "a.pgm", "link.pgm"),
                bad(FAILED, "cannot write: no folder", "blur", "a.pgm", "nowhere/out.pgm"),
                bad(FAILED, "cannot write: it is a folder", "blur", "a.pgm", "sub"),
                // Options.
                bad(USAGE, "option --kernel: '5' is not a size WxH", "blur", "a.pgm", "out.pgm", "--kernel", "5"),
                bad(USAGE, "option --kernel: 0x3 is out of range (1 to 65535", "blur", "a.pgm", "out.pgm", "--kernel", "0x3"),
                bad(USAGE, "option --region: '1,2,3' is not 4 integers", "blur", "a.pgm", "out.pgm", "--region", "1,2,3"),
                bad(USAGE, "option --region: 8,0,9,12 does not lie inside the 16 x 12 frame", "blur", "a.pgm", "out.pgm",
                        "--region", "8,0,9,12"),
                bad(USAGE, "option --region: 0,0,0,5 is empty", "denoise", "a.pgm", "out.pgm", "--region", "0,0,0,5"),
                bad(USAGE, "option --region: -1 is out of range", "denoise", "a.pgm", "out.pgm", "--region", "-1,0,4,4"),
                bad(USAGE, "option --classes: 4 is out of range (1 to 3)", "blur", "a.pgm", "out.pgm", "--classes", "4"),
                bad(USAGE, "option --iterations: 0 is out of range (1 to 10000)", "blur", "a.pgm", "out.pgm",
                        "--iterations", "0"),
                bad(USAGE, "option --iterations: '2.5' is not an integer", "diffuse", "a.pgm", "out.pgm",
                        "--iterations", "2.5"),
                bad(USAGE, "option --iterations: 99999999999 is out of range", "diffuse", "a.pgm", "out.pgm",
                        "--iterations", "99999999999"),
                bad(USAGE, "option --kappa: '64' is not 2 integers", "diffuse", "a.pgm", "out.pgm", "--kappa", "64"),
                bad(USAGE, "option --radius: 1 is out of range (2 to 64)", "denoise", "a.pgm", "out.pgm", "--radius", "1"),
                bad(USAGE, "option --black: '1,2,3' is not 4 numbers", "denoise", "a.pgm", "out.pgm", "--black", "1,2,3"),
                bad(USAGE, "option --white: 'NaN' is not a finite decimal number", "denoise", "a.pgm", "out.pgm",
                        "--white", "NaN,1,1,1"),
                bad(USAGE, "option --white: 'x' is not a number", "denoise", "a.pgm", "out.pgm", "--white", "1,x,1,1"),
                bad(USAGE, "option --window: 20x4 with a radius of 2 needs frames of at least 24 x 8; the frames are 16 x 12",
                        "align", "a.pgm", "a.pgm", "--window", "20x4", "--radius", "2"),
                bad(USAGE, "option --radius: 6 leaves no window in frames of 16 x 12", "align", "a.pgm", "a.pgm",
                        "--radius", "6"),
                bad(USAGE, "option --radius: -2 is out of range (0 to 4096)", "align", "a.pgm", "a.pgm", "--radius", "-2"),
                bad(USAGE, "option --threads: 0 is out of range (1 to 4096)", "align", "a.pgm", "a.pgm", "--threads", "0"),
                bad(USAGE, "unknown option --kernel", "denoise", "a.pgm", "out.pgm", "--kernel", "3x3"),
                bad(USAGE, "unknown option -k", "blur", "a.pgm", "out.pgm", "-k"),
                bad(USAGE, "option --radius needs a value", "denoise", "a.pgm", "out.pgm", "--radius"),
                bad(USAGE, "option --classes is given twice", "blur", "a.pgm", "out.pgm", "--classes", "1", "--classes=2"),
                // Commands and operands.
                bad(USAGE, "no command given", new String[0]),
                bad(USAGE, "unknown command 'sharpen'", "sharpen", "a.pgm", "out.pgm"),
                bad(USAGE, "blur: missing OUT", "blur", "a.pgm"),
                bad(USAGE, "align: missing REF", "align"),
                bad(USAGE, "diffuse: unexpected operand 'extra.pgm'", "diffuse", "a.pgm", "out.pgm", "extra.pgm"),
                bad(USAGE, "demo: unexpected operand 'b.pgm'", "demo", "a.pgm", "b.pgm"),
                bad(FAILED, "the demo needs a frame of at least 64 x 64; this one is 16 x 12", "demo", "a.pgm", "--out",
                        "results"));
    }

    private static Arguments bad(int status, String message, String... args) {
        return Arguments.of(args.length == 0 ? "(no arguments)" : String.join(" ", args), null, status, message, args);
    }

    // A blur of a file with exactly these contents.
    private static Arguments file(String contents, int status, String message) {
        return Arguments.of("file " + contents.lines().findFirst().orElse("(empty)"), contents, status, message,
                new String[] {"blur", "bad.pgm", "out.pgm"});
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("badInput")
    void badInputGetsOneLineTheRightStatusAndNothingWritten(String name, String contents, int status, String message,
            String[] args) throws IOException {
        if (contents != null) {
            Files.write(folder.resolve("bad.pgm"), contents.getBytes(StandardCharsets.ISO_8859_1));
        }
        Files.createSymbolicLink(folder.resolve("link.pgm"), folder.resolve("a.pgm"));
        Map<String, byte[]> before = ToolFiles.snapshot(folder);
        List<String> resolved = new ArrayList<>();
        for (String arg : args) {
            resolved.add(arg.endsWith(".pgm") || arg.equals("sub") || arg.equals("results")
                    ? folder.resolve(arg).toString() : arg);
        }
        ToolFiles.Run run = ToolFiles.run(resolved);

        assertEquals(status, run.status, run::toString);
        assertEquals("", run.out, run::toString);
        List<String> lines = run.err.lines().toList();
        assertEquals(1, lines.size(), run::toString);
        String line = lines.get(0).replace(folder + "/", "");
        assertTrue(line.startsWith("lmv: ") && line.contains(message), () -> "'" + message + "' in: " + line);
        assertFalse(run.err.contains("\tat ") || run.err.contains("Exception"), run::toString);
        Map<String, byte[]> after = ToolFiles.snapshot(folder);
        assertEquals(before.keySet(), after.keySet(), "files after " + name);
        for (String file : before.keySet()) {
            assertTrue(Arrays.equals(before.get(file), after.get(file)), file + " unchanged");
        }
    }
}
