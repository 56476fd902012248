package com.quendrel.lumivane;

import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Path;
import java.util.List;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;
import org.junit.jupiter.api.io.TempDir;

/**
 * A second class loader of the same JVM (an application that reloads its plugins) cannot load
 * the module file that the first one loaded; it takes the jar's copy instead, whether the file
 * came from lumivane.lmvnative.path or from java.library.path.
 */
class LoaderFallbackTest {
    @TempDir
    Path folder;

    @ParameterizedTest
    @ValueSource(strings = {"lumivane.lmvnative.path", "java.library.path"})
    void aSecondClassLoaderTakesTheJarsCopy(String property) throws Exception {
        Path module = LoaderFiles.builtModule();
        String value = property.equals("java.library.path") ? module.getParent().toString() : module.toString();
        ToolFiles.Run run = LoaderFiles.probe(folder, ClassLoaderProbe.class,
                List.of("-D" + property + "=" + value, "-Djava.io.tmpdir=" + folder),
                List.of(LoaderFiles.testsJar()), ToolFiles.libraryJar().toString()).assertSucceeded();
        String first = LoaderFiles.line(run, "round 1 ");
        String second = LoaderFiles.line(run, "round 2 ");
        assertTrue(first.equals("round 1 shift 2 0 loaded " + module), run.toString());
        assertTrue(second.startsWith("round 2 shift 2 0 loaded " + folder) && second.contains("(extracted from jar:"),
                run.toString());
    }
}
