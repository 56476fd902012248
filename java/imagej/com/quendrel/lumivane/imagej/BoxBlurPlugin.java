package com.quendrel.lumivane.imagej;

import ij.ImagePlus;
import ij.gui.GenericDialog;
import java.awt.Rectangle;

/** Plugins › Lmv › Lmv Box Blur: repeated box blur of the region, each colour plane by itself. */
public final class BoxBlurPlugin extends LmvFilter<BoxBlurPlugin.Settings> {
    static final int MAX_KERNEL = 65535;
    static final int MAX_ITERATIONS = 10000;

    /** What the dialog asks for. */
    static final class Settings {
        static final Settings DEFAULT = new Settings(5, 5, 3, 1);

        final int kernelWidth;
        final int kernelHeight;
        final int classes;
        final int iterations;

        Settings(int kernelWidth, int kernelHeight, int classes, int iterations) {
            this.kernelWidth = kernelWidth;
            this.kernelHeight = kernelHeight;
            this.classes = classes;
            this.iterations = iterations;
        }
    }

    private static Settings last = Settings.DEFAULT;

    @Override
    void addFields(GenericDialog dialog, ImagePlus imp, boolean macro) {
        Settings defaults = macro ? Settings.DEFAULT : last;
        addInteger(dialog, "Kernel_width", defaults.kernelWidth, "samples of one colour plane, 1 to " + MAX_KERNEL);
        addInteger(dialog, "Kernel_height", defaults.kernelHeight, "samples of one colour plane, 1 to " + MAX_KERNEL);
        addInteger(dialog, "Classes", defaults.classes, "1 even column and row, 2 adds the mixed phases, 3 all four");
        addInteger(dialog, "Iterations", defaults.iterations, "passes of the blur, 1 to " + MAX_ITERATIONS);
    }

    @Override
    Settings readFields(GenericDialog dialog, ImagePlus imp) {
        return new Settings(nextInteger(dialog, "Kernel width", 1, MAX_KERNEL),
                nextInteger(dialog, "Kernel height", 1, MAX_KERNEL), nextInteger(dialog, "Classes", 1, 3),
                nextInteger(dialog, "Iterations", 1, MAX_ITERATIONS));
    }

    @Override
    void remember(Settings settings) {
        last = settings;
    }

    @Override
    void filter(Settings s, short[] pixels, int width, int height, Rectangle region, MosaicOperations.Monitor monitor) {
        MosaicOperations.boxBlur(pixels, width, height, region, s.kernelWidth, s.kernelHeight, s.classes, s.iterations,
                monitor);
    }
}
