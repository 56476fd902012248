package com.quendrel.lumivane;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.IOException;
import java.nio.file.FileSystems;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import org.junit.jupiter.params.provider.ValueSource;

/** What the tool's output does to the file it replaces: permissions kept, links followed, no temporary file left. */
class ToolOutputFileTest {
    private static final int WIDTH = 21;
    private static final int HEIGHT = 14;

    @TempDir
    Path folder;

    private Path in;
    private byte[] result;

    // The input, and the bytes that a blur of it writes to a plain new file.
    @BeforeEach
    void input() throws IOException {
        in = ToolFiles.write(folder.resolve("in.pgm"), WIDTH, HEIGHT, 65535, ToolFiles.frame(WIDTH, HEIGHT, 65535, 21));
        Path plain = folder.resolve("plain.pgm");
        blur(plain);
        result = Files.readAllBytes(plain);
        Files.delete(plain);
        Files.createDirectory(folder.resolve("results"));
    }

    private void blur(Path out) {
        ToolFiles.Run run = ToolFiles.run("blur", in.toString(), out.toString()).assertSucceeded();
        assertEquals("", run.out + run.err);
    }

    @ParameterizedTest
    @ValueSource(strings = {"rw-------", "rw-r-----", "rw-rw-rw-", "r--r--r--", "rwxr-x---"})
    void aReplacedFileKeepsItsPermissions(String permissions) throws IOException {
        assumeTrue(FileSystems.getDefault().supportedFileAttributeViews().contains("posix"), "POSIX permissions");
        Path out = Files.writeString(folder.resolve("out.pgm"), "an earlier result");
        Files.setPosixFilePermissions(out, PosixFilePermissions.fromString(permissions));
        blur(out);

        assertArrayEquals(result, Files.readAllBytes(out));
        assertEquals(permissions, PosixFilePermissions.toString(Files.getPosixFilePermissions(out)));
        assertOnly(folder, "in.pgm", "out.pgm", "results");
    }

    // name; the links from out.pgm to the file written, each relative to the folder of the
    // link that names it unless absolute (a path starting with "/" stands for one inside the
    // test's folder); whether the file written exists before
    static Stream<Arguments> links() {
        return Stream.of(
                Arguments.of("relative, into a subfolder", List.of("results/frame.pgm"), true),
                Arguments.of("absolute", List.of("/results/frame.pgm"), true),
                Arguments.of("a chain of two", List.of("results/next.pgm", "frame.pgm"), true),
                Arguments.of("through .. from a subfolder", List.of("results/up.pgm", "../results/frame.pgm"), true),
                Arguments.of("to a file not yet there", List.of("results/frame.pgm"), false));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("links")
    void anOutputNamedThroughASymbolicLinkReplacesTheFileItLeadsTo(String name, List<String> chain, boolean exists)
            throws IOException {
        List<Path> links = new ArrayList<>();
        List<Path> targets = new ArrayList<>();
        Path at = folder.resolve("out.pgm");
        for (String step : chain) {
            Path target = step.startsWith("/") ? folder.resolve(step.substring(1)) : Path.of(step);
            links.add(Files.createSymbolicLink(at, target));
            targets.add(target);
            at = at.resolveSibling(target).normalize();
        }
        Path written = folder.resolve("results/frame.pgm");
        assertEquals(written, at, "the chain ends at results/frame.pgm");
        if (exists) {
            Files.writeString(written, "an earlier result");
        }
        blur(links.get(0));

        assertArrayEquals(result, Files.readAllBytes(written));
        assertTrue(Files.isRegularFile(written, LinkOption.NOFOLLOW_LINKS));
        for (int k = 0; k < links.size(); k++) {
            assertEquals(targets.get(k), Files.readSymbolicLink(links.get(k)), "the link " + links.get(k) + " stays");
        }
        assertNoTemporaryFile(folder);
        assertNoTemporaryFile(folder.resolve("results"));
    }

    @Test
    void aLoopOfLinksFailsAndWritesNothing() throws IOException {
        Files.createSymbolicLink(folder.resolve("out.pgm"), Path.of("back.pgm"));
        Files.createSymbolicLink(folder.resolve("back.pgm"), Path.of("out.pgm"));
        ToolFiles.Run run = ToolFiles.run("blur", in.toString(), folder.resolve("out.pgm").toString());

        assertEquals(1, run.status, run::toString);
        assertTrue(run.err.contains("out.pgm: cannot write: too many levels of symbolic links"), run::toString);
        assertOnly(folder, "back.pgm", "in.pgm", "out.pgm", "results");
    }

    private static void assertNoTemporaryFile(Path folder) throws IOException {
        try (Stream<Path> files = Files.list(folder)) {
            assertEquals(List.of(), files.filter(p -> p.getFileName().toString().endsWith(".tmp")).toList());
        }
    }

    private static void assertOnly(Path folder, String... names) throws IOException {
        try (Stream<Path> files = Files.list(folder)) {
            assertEquals(List.of(names), files.map(p -> p.getFileName().toString()).sorted().toList());
        }
    }
}
