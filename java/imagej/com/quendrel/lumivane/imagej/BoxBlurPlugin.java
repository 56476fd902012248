package com.quendrel.lumivane.imagej;

import ij.ImagePlus;
import ij.gui.GenericDialog;
import java.awt.Rectangle;

/** Plugins › Lmv › Lmv Box Blur: repeated box blur of the region, each colour plane by itself. */
public final class BoxBlurPlugin extends LmvFilter {
    static final int MAX_KERNEL = 65535;
    static final int MAX_ITERATIONS = 10000;

    private int kernelWidth;
    private int kernelHeight;
    private int classes;
    private int iterations;

    @Override
    void addFields(GenericDialog dialog, ImagePlus imp) {
        addInteger(dialog, "Kernel_width", 5, "samples of one colour plane, 1 to " + MAX_KERNEL);
        addInteger(dialog, "Kernel_height", 5, "samples of one colour plane, 1 to " + MAX_KERNEL);
        addInteger(dialog, "Classes", 3, "1 even column and row, 2 adds the mixed phases, 3 all four");
        addInteger(dialog, "Iterations", 1, "passes of the blur, 1 to " + MAX_ITERATIONS);
    }

    @Override
    String readFields(GenericDialog dialog, ImagePlus imp) {
        try {
            kernelWidth = nextInteger(dialog, "Kernel width", 1, MAX_KERNEL);
            kernelHeight = nextInteger(dialog, "Kernel height", 1, MAX_KERNEL);
            classes = nextInteger(dialog, "Classes", 1, 3);
            iterations = nextInteger(dialog, "Iterations", 1, MAX_ITERATIONS);
            return null;
        } catch (IllegalArgumentException e) {
            return e.getMessage();
        }
    }

    @Override
    void filter(short[] pixels, int width, int height, Rectangle region) {
        MosaicOperations.boxBlur(pixels, width, height, region, kernelWidth, kernelHeight, classes, iterations);
    }
}
