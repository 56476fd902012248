package com.quendrel.lumivane;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.File;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * Loading the module in fresh JVMs started without java.library.path: from the jar alone, the
 * order of the places tried, and the error when there is none.
 */
class JarLoadTest {
    @TempDir
    Path folder;

    private static Path testsJar() throws Exception {
        return Path.of(JarLoadProbe.class.getProtectionDomain().getCodeSource().getLocation().toURI());
    }

    private static Path classesJar() throws Exception {
        return Path.of(LmvNativeMethods.class.getProtectionDomain().getCodeSource().getLocation().toURI());
    }

    private ToolFiles.Run probe(List<String> options, Path... classPath) throws Exception {
        List<String> args = new ArrayList<>(options);
        StringBuilder path = new StringBuilder();
        for (Path entry : classPath) {
            path.append(path.length() == 0 ? "" : File.pathSeparator).append(entry);
        }
        args.addAll(List.of("-cp", path.toString(), JarLoadProbe.class.getName()));
        return ToolFiles.runJvm(folder, args);
    }

    @Test
    void theJarAloneLoadsTheModuleFromAPrivateCopyThatItRemoves() throws Exception {
        Path extractTo = Files.createDirectory(folder.resolve("extract"));
        String platform = NativeLibrary.platform();
        ToolFiles.Run run = probe(List.of("-Dlumivane.lmvnative.tmpdir=" + extractTo), ToolFiles.fullJar(), testsJar())
                .assertSucceeded();
        assertTrue(run.out.contains("shift 2 0\n"), run.toString());
        String loaded = run.out.lines().filter(line -> line.startsWith("loaded ")).findFirst().orElseThrow();
        assertTrue(loaded.startsWith("loaded " + extractTo + File.separator + "lmvnative-"), loaded);
        assertTrue(loaded.contains("(extracted from jar:file:") && loaded.contains(ToolFiles.fullJar().toString())
                && loaded.endsWith("!/native/" + platform + "/" + System.mapLibraryName("lmvnative") + ")"), loaded);
        try (Stream<Path> left = Files.list(extractTo)) {
            assertEquals(List.of(), left.toList(), "the extracted copy is gone once the JVM has ended");
        }
    }

    @Test
    void theJarsToolRunsWithoutJavaLibraryPath() throws Exception {
        short[] reference = TestFrames.random(40 * 30, 3);
        short[] target = TestFrames.shifted(reference, 40, 30, -2, 4, TestFrames.random(40 * 30, 4));
        Path a = ToolFiles.write(folder.resolve("a.pgm"), 40, 30, 65535, reference);
        Path b = ToolFiles.write(folder.resolve("b.pgm"), 40, 30, 65535, target);
        ToolFiles.Run run = ToolFiles.runJvm(folder, List.of("-jar", ToolFiles.fullJar().toString(), "align",
                a.toString(), b.toString(), "--radius", "4")).assertSucceeded();
        assertEquals("-2 4\n", run.out);
        assertEquals("", run.err);
    }

    @Test
    void javaLibraryPathComesBeforeTheJar() throws Exception {
        Path moduleFolder = Path.of(System.getProperty("java.library.path").split(File.pathSeparator)[0]);
        assertTrue(Files.isRegularFile(moduleFolder.resolve(System.mapLibraryName("lmvnative"))), moduleFolder::toString);
        ToolFiles.Run run = probe(List.of("-Djava.library.path=" + moduleFolder), ToolFiles.fullJar(), testsJar())
                .assertSucceeded();
        assertTrue(run.out.contains("loaded java.library.path\n"), run.toString());
    }

    @Test
    void withoutAModuleAnywhereTheErrorNamesThePlatformAndEveryPlaceTried() throws Exception {
        Path empty = Files.createDirectory(folder.resolve("empty"));
        ToolFiles.Run run = probe(List.of("-Djava.library.path=" + empty), classesJar(), testsJar());
        assertEquals(3, run.status, run.toString());
        String error = run.out.lines().filter(line -> line.startsWith("error ")).findFirst().orElseThrow();
        String platform = NativeLibrary.platform();
        String file = System.mapLibraryName("lmvnative");
        for (String part : List.of("cannot load lmvnative for " + platform + " (" + System.getProperty("os.name"),
                "java.library.path: " + empty.resolve(file) + " (absent)",
                "resource native/" + platform + "/" + file + ": not in file:" + classesJar())) {
            assertTrue(error.contains(part), "'" + part + "' in " + error);
        }
    }
}
