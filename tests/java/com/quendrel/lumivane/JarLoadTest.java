package com.quendrel.lumivane;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.File;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * Loading the module in fresh JVMs started without java.library.path: from the jar alone (also
 * into a relative folder), the order of the places tried, and the error when there is none.
 */
class JarLoadTest {
    @TempDir
    Path folder;

    private ToolFiles.Run probe(List<String> options, Path... classPath) throws Exception {
        return LoaderFiles.probe(folder, JarLoadProbe.class, options, List.of(classPath));
    }

    private static List<String> names(Path folder) throws Exception {
        try (Stream<Path> entries = Files.list(folder)) {
            return entries.map(entry -> entry.getFileName().toString()).sorted().collect(Collectors.toList());
        }
    }

    @Test
    void theJarAloneLoadsTheModuleFromAPrivateCopyThatItRemoves() throws Exception {
        Path extractTo = Files.createDirectory(folder.resolve("extract"));
        String platform = NativeLibrary.platform();
        ToolFiles.Run run = probe(List.of("-Dlumivane.lmvnative.tmpdir=" + extractTo), ToolFiles.libraryJar(),
                LoaderFiles.testsJar()).assertSucceeded();
        assertTrue(run.out.contains("shift 2 0\n"), run.toString());
        String loaded = LoaderFiles.line(run, "loaded ");
        assertTrue(loaded.startsWith("loaded " + extractTo + File.separator + "lmvnative-"), loaded);
        // The folder has the one shape that a later run's removal of leftovers accepts.
        String folderName = Path.of(loaded.substring("loaded ".length(), loaded.indexOf(" (extracted from ")))
                .getParent().getFileName().toString();
        assertTrue(ExtractionFolders.isFolderName(folderName), folderName);
        assertTrue(loaded.contains("(extracted from jar:file:") && loaded.contains(ToolFiles.libraryJar().toString())
                && loaded.endsWith("!/native/" + platform + "/" + System.mapLibraryName("lmvnative") + ")"), loaded);
        assertEquals(List.of(), names(extractTo), "the extracted copy is gone once the JVM has ended");
    }

    // The JVM loads a module only by an absolute path: a relative folder is taken from the
    // current folder of the process.
    @ParameterizedTest
    @ValueSource(strings = {"-Djava.io.tmpdir=", "-Dlumivane.lmvnative.tmpdir="})
    void aRelativeExtractionFolderIsTakenFromTheCurrentFolder(String option) throws Exception {
        Path relative = Files.createDirectory(folder.resolve("ex"));
        ToolFiles.Run run = probe(List.of(option + "ex"), ToolFiles.libraryJar(), LoaderFiles.testsJar()).assertSucceeded();
        assertTrue(run.out.contains("shift 2 0\n"), run.toString());
        assertTrue(LoaderFiles.line(run, "loaded ").startsWith("loaded " + relative + File.separator + "lmvnative-"),
                run.toString());
        assertEquals(List.of(), names(relative));
    }

    @Test
    void theJarsToolRunsWithoutJavaLibraryPath() throws Exception {
        short[] reference = TestFrames.random(40 * 30, 3);
        short[] target = TestFrames.shifted(reference, 40, 30, -2, 4, TestFrames.random(40 * 30, 4));
        Path a = ToolFiles.write(folder.resolve("a.pgm"), 40, 30, 65535, reference);
        Path b = ToolFiles.write(folder.resolve("b.pgm"), 40, 30, 65535, target);
        ToolFiles.Run run = ToolFiles.runJvm(folder, List.of("-jar", ToolFiles.toolJar().toString(), "align",
                a.toString(), b.toString(), "--radius", "4")).assertSucceeded();
        assertEquals("-2 4\n", run.out);
        assertEquals("", run.err);
    }

    @Test
    void theToolNamesTheCauseWhenTheModuleDoesNotLoad() throws Exception {
        Path a = ToolFiles.write(folder.resolve("a.pgm"), 40, 30, 65535, TestFrames.random(40 * 30, 3));
        Path missing = folder.resolve("missing");
        ToolFiles.Run run = ToolFiles.runJvm(folder, List.of("-Djava.io.tmpdir=" + missing, "-jar",
                ToolFiles.toolJar().toString(), "align", a.toString(), a.toString(), "--radius", "4"));
        assertTrue(run.status != 0 && run.err.startsWith("lmv: cannot load lmvnative ")
                && run.err.contains("the folder " + missing + " (java.io.tmpdir) does not exist"), run.toString());
    }

    @Test
    void javaLibraryPathComesBeforeTheJar() throws Exception {
        Path module = LoaderFiles.builtModule();
        ToolFiles.Run run = probe(List.of("-Djava.library.path=" + module.getParent()), ToolFiles.libraryJar(),
                LoaderFiles.testsJar()).assertSucceeded();
        assertEquals("loaded " + module, LoaderFiles.line(run, "loaded "), run.toString());
    }

    @Test
    void withoutAModuleAnywhereTheErrorNamesThePlatformAndEveryPlaceTried() throws Exception {
        Path empty = Files.createDirectory(folder.resolve("empty"));
        ToolFiles.Run run = probe(List.of("-Djava.library.path=" + empty), LoaderFiles.classesJar(), LoaderFiles.testsJar());
        assertEquals(3, run.status, run.toString());
        String error = LoaderFiles.line(run, "error ");
        String platform = NativeLibrary.platform();
        String file = System.mapLibraryName("lmvnative");
        String jar = "file:" + LoaderFiles.classesJar();
        assertTrue(error.startsWith("error cannot load lmvnative " + NativeLibrary.VERSION + " for " + platform + " ("
                + System.getProperty("os.name") + ", " + System.getProperty("os.arch") + "): no module for " + platform
                + " in " + jar + " nor elsewhere: "), error);
        Path inImage = Path.of(System.getProperty("java.home"), "lib", file);
        for (String part : List.of("runtime image: " + inImage + " (absent)", "java.library.path: " + empty.resolve(file) + " (absent)",
                "resource native/" + platform + "/" + file + ": not in " + jar)) {
            assertTrue(error.contains(part), "'" + part + "' in " + error);
        }
    }

    // The places passed over, the one loaded from and the extraction folder are DEBUG records of
    // the logger com.quendrel.lumivane.NativeLibrary once java.util.logging is configured;
    // without a configuration nothing is printed.
    @Test
    void whatTheLoaderDidIsLoggedAtDebugOnceLoggingIsConfigured() throws Exception {
        Path stale = LoaderFiles.moduleOfAnotherVersion(folder.resolve("stale"));
        Path extractTo = Files.createDirectory(folder.resolve("extract"));
        Path config = Files.writeString(folder.resolve("logging.properties"), "handlers=java.util.logging.ConsoleHandler\n"
                + "java.util.logging.ConsoleHandler.level=ALL\ncom.quendrel.lumivane.NativeLibrary.level=FINE\n");
        List<String> options = List.of("-Djava.library.path=" + stale.getParent(), "-Dlumivane.lmvnative.tmpdir=" + extractTo);

        ToolFiles.Run quiet = probe(options, ToolFiles.libraryJar(), LoaderFiles.testsJar()).assertSucceeded();
        assertEquals("", quiet.err);

        List<String> logging = new ArrayList<>(options);
        logging.add("-Djava.util.logging.config.file=" + config);
        ToolFiles.Run logged = probe(logging, ToolFiles.libraryJar(), LoaderFiles.testsJar()).assertSucceeded();
        String loaded = LoaderFiles.line(logged, "loaded ");
        String file = System.mapLibraryName("lmvnative");
        for (String record : List.of(
                "FINE: passed over " + stale + " (java.library.path): is lmvnative " + LoaderFiles.anotherVersion()
                        + ", the classes are " + NativeLibrary.VERSION + "\n",
                "FINE: extracting jar:file:" + ToolFiles.libraryJar() + "!/native/" + NativeLibrary.platform() + "/" + file
                        + " into " + extractTo + File.separator + "lmvnative-",
                "FINE: " + loaded + "\n")) {
            assertTrue(logged.err.contains(record), "'" + record + "' in " + logged.err);
        }
    }
}
