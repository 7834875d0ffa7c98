/*
 * binopsrv.c - binary operations server (Kelvane DCE example)
 */
long binop_add(long a, long b) {
    return a + b;
}
