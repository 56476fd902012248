package com.quendrel.lumivane.lmv;

import java.io.BufferedInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;

/**
 * Binary greymap files ({@code P5}): an ASCII header of width, height and maxval, separated by
 * whitespace and {@code #} comments, one whitespace character, then the samples row by row, two
 * bytes each, most significant first (one byte each when maxval is below 256). This is the form
 * in which raw converters write a camera's unprocessed mosaic.
 */
final class Pgm {
    /** Largest number of samples a frame may hold: the length limit of a Java array. */
    static final long MAX_SAMPLES = Integer.MAX_VALUE - 8;

    private Pgm() {}

    static Frame read(Path path) throws CliException {
        if (Files.isDirectory(path)) {
            throw CliException.failed(path + ": cannot read: it is a folder");
        }
        long fileSize;
        try (InputStream in = new BufferedInputStream(Files.newInputStream(path), 1 << 16)) {
            fileSize = Files.size(path);
            Header header = new Header(in, path);
            int width = header.number("width", 1, Integer.MAX_VALUE);
            int height = header.number("height", 1, Integer.MAX_VALUE);
            int maxval = header.number("maxval", 1, 65535);
            long count = (long) width * height;
            if (count > MAX_SAMPLES) {
                throw CliException.failed(path + ": frame " + width + " x " + height + " is too large (more than "
                        + MAX_SAMPLES + " samples)");
            }
            int bytesPerSample = maxval < 256 ? 1 : 2;
            long expected = count * bytesPerSample;
            long available = fileSize - header.consumed;
            if (available < expected) {
                throw CliException.failed(path + ": truncated: the pixel data of a " + width + " x " + height
                        + " frame takes " + expected + " bytes, the file holds " + Math.max(available, 0));
            }
            short[] samples = new short[(int) count];
            readSamples(in, samples, bytesPerSample, path);
            for (int k = 0; k < samples.length; k++) {
                if ((samples[k] & 0xFFFF) > maxval) {
                    throw CliException.failed(path + ": sample " + (samples[k] & 0xFFFF) + " at (" + k % width + ", "
                            + k / width + ") exceeds the maxval " + maxval);
                }
            }
            return new Frame(width, height, maxval, samples);
        } catch (IOException e) {
            throw CliException.failed(path + ": cannot read: " + AtomicFile.describe(e));
        }
    }

    private static void readSamples(InputStream in, short[] samples, int bytesPerSample, Path path)
            throws IOException, CliException {
        byte[] chunk = new byte[1 << 16];
        int index = 0;
        while (index < samples.length) {
            int want = (int) Math.min(chunk.length, (long) (samples.length - index) * bytesPerSample);
            int got = in.readNBytes(chunk, 0, want);
            if (got < want) {
                throw CliException.failed(path + ": truncated: the pixel data ends early");
            }
            if (bytesPerSample == 1) {
                for (int k = 0; k < got; k++) {
                    samples[index++] = (short) (chunk[k] & 0xFF);
                }
            } else {
                for (int k = 0; k < got; k += 2) {
                    samples[index++] = (short) (((chunk[k] & 0xFF) << 8) | (chunk[k + 1] & 0xFF));
                }
            }
        }
    }

    static void write(Path path, Frame frame) throws CliException {
        AtomicFile.write(path, out -> write(out, frame));
    }

    static void write(OutputStream out, Frame frame) throws IOException {
        String header = "P5\n" + frame.width + " " + frame.height + "\n" + frame.maxval + "\n";
        out.write(header.getBytes(StandardCharsets.US_ASCII));
        boolean wide = frame.maxval >= 256;
        byte[] chunk = new byte[1 << 16];
        int used = 0;
        for (short sample : frame.samples) {
            if (used + 2 > chunk.length) {
                out.write(chunk, 0, used);
                used = 0;
            }
            if (wide) {
                chunk[used++] = (byte) (sample >>> 8);
            }
            chunk[used++] = (byte) sample;
        }
        out.write(chunk, 0, used);
    }

    private static CliException malformed(Path path, String what) {
        return CliException.failed(path + ": not a binary PGM file: " + what);
    }

    /** The header tokens, read byte by byte so that the pixel data starts where the header ends. */
    private static final class Header {
        private final InputStream in;
        private final Path path;
        long consumed;

        Header(InputStream in, Path path) throws IOException, CliException {
            this.in = in;
            this.path = path;
            int first = next();
            int second = next();
            if (first != 'P' || second != '5') {
                String found = first < 0 ? "an empty file"
                        : second < 0 ? "a file of one byte"
                        : "the magic number '" + printable(first) + printable(second) + "'";
                throw malformed(path, "found " + found + ", expected 'P5'");
            }
            int after = next();
            if (!whitespace(after)) {
                throw malformed(path, "no whitespace after the magic number 'P5'");
            }
        }

        int next() throws IOException {
            int b = in.read();
            if (b >= 0) {
                consumed++;
            }
            return b;
        }

        /** The next decimal number and the one whitespace character that ends it. */
        int number(String name, int min, int max) throws IOException, CliException {
            int b = next();
            while (whitespace(b) || b == '#') {
                if (b == '#') {
                    while (b >= 0 && b != '\n' && b != '\r') {
                        b = next();
                    }
                }
                b = next();
            }
            if (b < 0) {
                throw malformed(path, "the header ends before the " + name);
            }
            if (b < '0' || b > '9') {
                throw malformed(path, "the " + name + " is not a number (found '" + printable(b) + "')");
            }
            long value = 0;
            while (b >= '0' && b <= '9') {
                value = Math.min(value * 10 + (b - '0'), 1L << 40);
                b = next();
            }
            if (b >= 0 && !whitespace(b) && !(b == '#' && !name.equals("maxval"))) {
                throw malformed(path, "the " + name + " is followed by '" + printable(b) + "'");
            }
            if (b == '#') {
                while (b >= 0 && b != '\n' && b != '\r') {
                    b = next();
                }
            }
            if (value < min || value > max) {
                throw malformed(path, "the " + name + " " + (value >= 1L << 40 ? "is too large"
                        : value + " is out of range (" + min + " to " + max + ")"));
            }
            if (name.equals("maxval") && b < 0) {
                throw malformed(path, "the header ends without the pixel data");
            }
            return (int) value;
        }

        private static boolean whitespace(int b) {
            return b == ' ' || b == '\t' || b == '\n' || b == '\r' || b == 0x0B || b == '\f';
        }

        private static String printable(int b) {
            return b >= 0x20 && b < 0x7F ? String.valueOf((char) b) : String.format("\\x%02x", b);
        }
    }
}
