package com.quendrel.lumivane.imagej;

import com.quendrel.lumivane.NativeLibrary;
import ij.IJ;
import ij.plugin.PlugIn;

/** Help › About Plugins › About Lmv…: what each Lmv command does and takes. */
public final class AboutPlugin implements PlugIn {
    @Override
    public void run(String arg) {
        String loadedFrom = null;
        try {
            loadedFrom = NativeLibrary.loadedFrom();
        } catch (LinkageError e) {
            // Library classes that this Java cannot load: the commands say so when run.
            loadedFrom = "cannot be loaded on Java " + System.getProperty("java.version");
        }
        IJ.showMessage("About Lmv", Help.about(NativeLibrary.VERSION, loadedFrom));
    }
}
