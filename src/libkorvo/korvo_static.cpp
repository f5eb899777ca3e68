// The static library's own translation unit. It defines nothing: the
// library's code comes joined into one object (korvo_local.o), and this file
// is what tells the build that the archive holds C++, so that a program
// linking it, in C or C++, is linked with the C++ run-time library.
