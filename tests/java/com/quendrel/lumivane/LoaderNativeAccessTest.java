package com.quendrel.lumivane;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * The loader on a JDK 25 (skipped without one): under --illegal-native-access=deny, on the class
 * path and on the module path, the error names the option that enables native access for the
 * code concerned, nothing is extracted, the class that declares the native methods still
 * initialises and a later load fails the same way; with the option, or in the default mode that
 * only warns, the module loads, with the JVM's one warning in the latter.
 */
class LoaderNativeAccessTest {
    private static final String MODULE = "com.quendrel.lumivane.lmvnative";

    @TempDir
    Path folder;
    private Path java;
    private Path extractTo;

    @BeforeEach
    void findJdk25() throws Exception {
        java = LoaderFiles.jdk25Java();
        assumeTrue(java != null, "no JDK 25 here");
        extractTo = Files.createDirectory(folder.resolve("extract"));
    }

    // The probe with the library on the class path, or on the module path (the tests' classes
    // stay on the class path and read it).
    private ToolFiles.Run probe(boolean modulePath, List<String> options, String... args) throws Exception {
        List<String> command = new ArrayList<>(options);
        command.add("-Djava.io.tmpdir=" + extractTo);
        if (modulePath) {
            command.addAll(List.of("-p", ToolFiles.libraryJar().toString(), "--add-modules", MODULE,
                    "-cp", LoaderFiles.testsJar().toString()));
        } else {
            command.addAll(List.of("-cp", LoaderFiles.classPath(ToolFiles.libraryJar(), LoaderFiles.testsJar())));
        }
        command.add(modulePath ? "com.quendrel.lumivane.probe.ModulePathProbe" : JarLoadProbe.class.getName());
        command.addAll(List.of(args));
        return ToolFiles.runJava(java, folder, command);
    }

    private List<String> extracted() throws Exception {
        try (Stream<Path> entries = Files.list(extractTo)) {
            return entries.map(Path::toString).sorted().toList();
        }
    }

    @ParameterizedTest
    @ValueSource(booleans = {false, true})
    void deniedNativeAccessNamesTheOptionAndLeavesTheClassUsable(boolean modulePath) throws Exception {
        ToolFiles.Run run = probe(modulePath, List.of("--illegal-native-access=deny"), "twice").assertSucceeded();
        assertTrue(run.out.contains("first call UnsatisfiedLinkError\n"), run.toString());
        String option = "--enable-native-access=" + (modulePath ? MODULE : "ALL-UNNAMED");
        String first = LoaderFiles.line(run, "load 1 ");
        String second = LoaderFiles.line(run, "load 2 ");
        // One sentence: nothing else was tried.
        assertTrue(first.endsWith(".") && first.indexOf(". ") < 0, first);
        String sentence = first;
        assertTrue(sentence.startsWith("load 1 UnsatisfiedLinkError cannot load lmvnative " + NativeLibrary.VERSION + " for "
                + NativeLibrary.platform() + " (") && sentence.contains("(--illegal-native-access=deny): add " + option + " to"),
                first);
        // Where an image's launcher takes the option: jpackage's --java-options, and for a module
        // also jlink's --add-options.
        assertTrue(sentence.contains("in a jpackage application, to --java-options")
                && sentence.contains("in a jlink image, to --add-options") == modulePath, first);
        assertEquals(first.substring("load 1 ".length()), second.substring("load 2 ".length()), "a later load fails alike");
        assertEquals(List.of(), extracted(), "nothing is extracted");
    }

    @ParameterizedTest
    @ValueSource(booleans = {false, true})
    void withTheOptionTheModuleLoadsWithoutAWord(boolean modulePath) throws Exception {
        String option = "--enable-native-access=" + (modulePath ? MODULE : "ALL-UNNAMED");
        ToolFiles.Run run = probe(modulePath, List.of("--illegal-native-access=deny", option), "once").assertSucceeded();
        assertTrue(run.out.contains(modulePath ? "blurred 10 20\n" : "shift 2 0\n")
                && LoaderFiles.line(run, "loaded ").startsWith("loaded " + extractTo), run.toString());
        assertEquals("", run.err);
        assertEquals(List.of(), extracted());
    }

    // The default mode warns once per module, whatever the loader checks first.
    @Test
    void withoutTheOptionTheJvmWarnsOnce() throws Exception {
        ToolFiles.Run run = probe(false, List.of()).assertSucceeded();
        assertTrue(run.out.contains("shift 2 0\n"), run.toString());
        assertEquals(1, run.err.split("WARNING: A restricted method", -1).length - 1, run.err);
        assertTrue(run.err.contains("--enable-native-access=ALL-UNNAMED"), run.err);
    }
}
