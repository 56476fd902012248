/*
 * Machine-dependent part of the JNI header for Windows x86-64, for cross builds whose JDK
 * carries only the header of its own platform. jni.h includes this file before it declares
 * anything, and needs from it exactly these names:
 *
 * - JNIEXPORT / JNIIMPORT: how a function of a module is exported to, or imported from, the
 *   JVM. Windows modules export by declaration (or a .def file); the JVM finds the four entry
 *   points by their undecorated names.
 * - JNICALL: the calling convention of JNI functions and of the function table. __stdcall is
 *   the JNI convention on Windows; on x86-64 there is one convention and the compiler treats
 *   __stdcall as that one, so it changes neither names nor code there.
 * - jint, jlong, jbyte: Java's 32-bit, 64-bit and 8-bit signed integers. Windows is LLP64, so
 *   long is 32 bits wide, and JNI on Windows spells jint as long: a jint* is therefore not an
 *   int*, and code that must build on every platform converts values, never pointers.
 */
#ifndef LMV_WINDOWS_JNI_MD_H
#define LMV_WINDOWS_JNI_MD_H

#ifndef JNIEXPORT
#define JNIEXPORT __declspec(dllexport)
#endif
#define JNIIMPORT __declspec(dllimport)
#define JNICALL __stdcall

typedef long jint;
#if defined(_MSC_VER)
typedef __int64 jlong;
#else
typedef long long jlong;
#endif
typedef signed char jbyte;

#endif /* LMV_WINDOWS_JNI_MD_H */
