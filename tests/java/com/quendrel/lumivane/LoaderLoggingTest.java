package com.quendrel.lumivane;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.quendrel.lumivane.probe.LoggingProbe;
import com.quendrel.lumivane.probe.RecordingLoggerFinder;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * The loader's DEBUG records reach the logging that the application set up, in fresh JVMs that
 * load from the jar: java.util.logging configured in the application's code, a LoggerFinder on the
 * class path (a bridge to another framework), and the JDK's console logger in a runtime without
 * java.logging; with nothing set up, nothing is printed and java.util.logging is not started. (The
 * configuration by file: JarLoadTest.)
 */
class LoaderLoggingTest {
    @TempDir
    Path folder;

    private ToolFiles.Run probe(List<String> options, List<Path> classPath, String... args) throws Exception {
        List<String> all = new ArrayList<>(options);
        all.add("-Dlumivane.lmvnative.tmpdir=" + folder);
        List<Path> path = new ArrayList<>(List.of(ToolFiles.fullJar(), LoaderFiles.testsJar()));
        path.addAll(classPath);
        return LoaderFiles.probe(folder, LoggingProbe.class, all, path, args).assertSucceeded();
    }

    @Test
    void javaUtilLoggingConfiguredInCodeGetsTheRecords() throws Exception {
        ToolFiles.Run run = probe(List.of(), List.of(), "code");
        assertTrue(run.err.contains("FINE: " + LoaderFiles.line(run, "loaded ") + "\n"), run.toString());
    }

    @Test
    void aLoggerFinderOnTheClassPathGetsTheRecords() throws Exception {
        Path services = Files.createDirectories(folder.resolve("bridge/META-INF/services"));
        Files.writeString(services.resolve("java.lang.System$LoggerFinder"), RecordingLoggerFinder.class.getName() + "\n");
        ToolFiles.Run run = probe(List.of(), List.of(folder.resolve("bridge")));
        String record = "finder DEBUG " + NativeLibrary.class.getName() + ": " + LoaderFiles.line(run, "loaded ") + "\n";
        assertTrue(run.out.contains(record), run.toString());
        assertEquals("", run.err);
    }

    // A jlink image without java.logging has the JDK's console logger, whose level is this property.
    @Test
    void withoutJavaLoggingTheConsoleLoggersLevelShowsTheRecords() throws Exception {
        List<String> limited = List.of("--limit-modules", "java.base");
        ToolFiles.Run logged = probe(List.of("--limit-modules", "java.base", "-Djdk.system.logger.level=DEBUG"), List.of());
        assertTrue(logged.err.contains("DEBUG: " + LoaderFiles.line(logged, "loaded ") + "\n"), logged.toString());
        assertEquals("", probe(limited, List.of()).err);
    }

    @Test
    void withNothingSetUpNothingIsPrintedAndJavaUtilLoggingStaysUnstarted() throws Exception {
        ToolFiles.Run run = probe(List.of("-Xlog:class+load"), List.of());
        assertEquals("", run.err);
        assertTrue(run.out.contains("com.quendrel.lumivane.ModuleSearch"), "the class list is printed: " + run);
        // The loader may look at java.util.logging's global logger; the LogManager and the
        // JDK's bridge to it stay unloaded.
        assertTrue(!run.out.contains("java.util.logging.LogManager ") && !run.out.contains("LoggingProviderImpl")
                && !run.out.contains(" DEBUG"), run.toString());
    }
}
