/* Answers the version query as a libpng 1.2 would. */
unsigned int png_access_version_number(void) { return 10250; }
